#pragma once
// One MQTT session per device, so that each device's status topic has its own
// last will: when the gateway dies, the broker marks every one of its devices
// offline. libmosquitto runs each session on its own thread and reconnects with
// back-off. The retained status, info, relay state and discovery configs are
// kept and published again on every connect; live messages are published only while connected and
// otherwise dropped, so nothing queues up while the broker is away.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "gateway/config.h"

struct mosquitto;
struct mosquitto_message;

namespace gateway {

// Shared by the sessions of one broker, so that a lost broker is logged once,
// not once per device.
class BrokerState {
public:
    explicit BrokerState(std::string label) : label_(std::move(label)) {}
    void Connected();
    // `clean`: the session was closed on purpose (a stop or a removed device).
    void Disconnected(bool clean);

private:
    std::mutex mu_;
    std::string label_;
    int connected_ = 0;
    bool everConnected_ = false;
    bool lostLogged_ = false;
};

class MqttSession {
public:
    struct Handlers {
        std::function<void(bool on)> relaySet;          // relay/set "on" or "off", any case
        std::function<void(bool connected)> connected;  // session state changes
    };

    MqttSession(const MqttConfig& config, std::string device, BrokerState& broker,
                Handlers handlers);
    ~MqttSession();
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    // Starts connecting in the background; false when the session cannot be set up.
    bool Start(std::string& error);
    // Publishes "offline" when connected, disconnects without the will and
    // ends the session's thread.
    void Close();

    void SetStatus(bool online);
    void SetInfo(const std::string& json);
    // The relay as read from the device: retained "on"/"off", published when it changes.
    void SetRelay(bool on);
    // Home Assistant config topic -> payload, retained; topics of the previous
    // set that are not in this one are emptied, which removes their entities.
    void SetDiscovery(std::map<std::string, std::string> configs);
    // Empties every config topic: the device has left the configuration.
    // Later sets are ignored.
    void RemoveDiscovery();
    // False when the message was dropped because the broker is away.
    bool PublishLive(const std::string& json);
    void PublishRelayResult(const std::string& text);

    std::string Topic(const std::string& leaf) const;

private:
    static void OnConnect(mosquitto* mosq, void* self, int rc);
    static void OnDisconnect(mosquitto* mosq, void* self, int rc);
    static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto* mosq, void* self, int mid);
    void Publish(const std::string& leaf, const std::string& payload, bool retain);
    void PublishTopic(const std::string& topic, const std::string& payload, bool retain,
                      int* mid = nullptr);
    // The configs and pending removals, under mu_ while connected.
    void PublishDiscovery();
    // Once per lost connection: tells the broker state and the handler.
    void Disconnected();

    const MqttConfig config_;
    const std::string device_;
    BrokerState& broker_;
    Handlers handlers_;
    mosquitto* mosq_ = nullptr;
    bool started_ = false;

    std::mutex mu_;  // orders the retained state against its publication
    bool online_ = false;
    std::optional<std::string> info_;
    std::optional<bool> relay_;
    std::map<std::string, std::string> discovery_;
    // Emptied configs not yet published: a removal must not be lost while the broker is away.
    std::map<std::string, std::string> removals_;
    bool discoveryRemoved_ = false;
    std::set<int> unacked_;  // message ids of removals not yet acknowledged
    std::condition_variable acked_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> closed_{false};
    int lastRefusal_ = 0;
};

}  // namespace gateway
