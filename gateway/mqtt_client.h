#pragma once
// The gateway's one MQTT connection, run on an event loop thread of its own:
// libmosquitto's socket is watched with epoll, its housekeeping runs on a
// timer, and a lost or never reached broker is tried again with back-off
// (1 s doubling to 30 s). The retained <prefix>/gateway/status is the
// connection's last will, so a gateway that dies leaves "offline" behind.
// Publications from other threads are posted to the loop; nothing is queued
// while the broker is away.
//
// libmosquitto looks the broker's name up within its connect, and a name
// server that never answers would hold the loop and a stop with it: each
// connect runs on a thread of its own while the loop leaves the client alone.
// The library still connects by the configured name, so TLS checks the
// broker's certificate against that name.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "gateway/config.h"
#include "gateway/loop_link.h"

struct mosquitto;
struct mosquitto_message;

namespace gateway {

// One device's part of the connection; called under the client's lock of its
// members, so never after MqttClient::Remove returned.
class MqttMember {
public:
    virtual ~MqttMember() = default;
    virtual void BrokerConnected() = 0;
    virtual void BrokerDisconnected() = 0;
    // A message on a topic the member subscribed to.
    virtual void Message(const std::string& topic, const std::string& payload, bool retained) = 0;
};

class MqttClient {
public:
    explicit MqttClient(MqttConfig config);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Sets the client up and starts connecting; false only when the settings
    // cannot be used at all. An absent broker is no failure.
    bool Start(std::string& error);
    // Publishes the gateway offline (unless Closing() did), waits a little for
    // what is still being sent and ends the thread. It disconnects without the
    // will only once the broker has acknowledged that offline; otherwise it
    // leaves the connection to end unannounced, so the will says it.
    void Stop();
    // The gateway is about to stop: its offline goes out first, ahead of the
    // devices' own, so consumers see the whole gateway go at once; members
    // that leave from now on keep their subscriptions, which the clean
    // session's end drops anyway (10,000 unsubscribes held up the devices'
    // last messages).
    void Closing();

    // A member that joins while connected is told so at once. Messages on
    // `topic` (none when empty) are the member's, subscribed on every connect.
    void Add(MqttMember* member, const std::string& topic);
    // After this returns the member is never called again.
    void Remove(MqttMember* member);

    bool Connected() const { return connected_; }
    // Sent if the connection is up when the loop takes it, else dropped.
    void Publish(std::string topic, std::string payload, bool retain);
    // Waits until everything published so far is sent (acknowledged with
    // QoS 1 or 2), the connection is lost, or `limit` has passed.
    void Flush(std::chrono::milliseconds limit);

    const MqttConfig& Config() const { return config_; }
    std::string GatewayStatusTopic() const { return config_.prefix + "/gateway/status"; }

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    // A connect off the loop, and its answer on it. Shared with the connect's
    // thread, which outlives the client when a name lookup hangs.
    struct Connecting {
        std::mutex mu;
        std::condition_variable done;
        MqttClient* client = nullptr;  // null once the client is gone
        bool running = false;
    };

    // The loop's thread only, from here on.
    void Attempt();
    void ConnectReturned(int rc, int error);
    // Says a failure once until the reason changes.
    void SayFailure(const std::string& why);
    void Failed(const std::string& why);
    void ScheduleAttempt();
    void Misc();
    void Events(uint32_t events);
    // Watches the client's socket as it now is, for writing only when it has
    // something to write.
    void Sync();
    void Lost(int rc);
    // The broker's acceptance, acted on outside the library's callback.
    void Accepted();
    void SetConnected(bool connected);
    // Under flushMu_.
    uint64_t PostLocked(std::string topic, std::string payload, bool retain);
    void PublishNow(uint64_t seq, const std::string& topic, const std::string& payload,
                    bool retain);

    const MqttConfig config_;
    const std::string label_;  // host:port
    // Destroyed by the last of the client and a connect's thread.
    std::shared_ptr<mosquitto> owner_;
    mosquitto* mosq_ = nullptr;
    std::shared_ptr<Connecting> connecting_ = std::make_shared<Connecting>();
    std::thread connectThread_;
    std::unique_ptr<LinkLoop> loop_;
    std::atomic<bool> connected_{false};
    bool stopped_ = false;
    std::atomic<bool> closing_{false};
    std::atomic<bool> dropping_{false};  // a stop's publications still queued go nowhere

    // Loop thread.
    bool stopping_ = false;
    bool tried_ = false;
    bool inConnect_ = false;   // a connect's thread has the library
    bool attempting_ = false;  // a connect is on its way, no answer yet
    bool accepted_ = false;    // accepted, not yet acted on
    bool everConnected_ = false;
    bool lostLogged_ = false;
    std::string lastFailure_;
    std::chrono::milliseconds backoff_{0};
    netloop::EventLoop::TimerId attemptTimer_ = 0;
    netloop::EventLoop::TimerId miscTimer_ = 0;
    netloop::EventLoop::TimerId slowTimer_ = 0;
    bool publishing_ = false;  // within mosquitto_publish
    bool sentEarly_ = false;   // and already sent
    int watchedFd_ = -1;
    uint32_t watchedEvents_ = 0;

    // The library's first certificate check that failed in an attempt (it
    // says why only in its log); from the loop's and the connect's threads.
    std::mutex errorMu_;
    std::string libraryError_;

    std::mutex membersMu_;
    std::set<MqttMember*> members_;
    std::map<std::string, MqttMember*> topics_;  // subscribed topic -> member

    // Flush: publications are numbered when posted.
    std::mutex flushMu_;
    std::condition_variable flushed_;
    uint64_t postedSeq_ = 0;          // the last number given
    uint64_t executedSeq_ = 0;        // the last number the loop took
    std::map<int, uint64_t> unsent_;  // message id -> number, until the library reports it sent
    uint64_t offlineSeq_ = 0;         // the gateway's own offline at a stop
    bool offlineSending_ = false;     // and the library took it
};

}  // namespace gateway
