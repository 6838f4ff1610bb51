#include "gateway/mqtt_client.h"

#include <mosquitto.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/link_worker.h"
#include "gateway/log.h"

namespace gateway {

namespace {

// Keep-alive and time-outs of a connect that was never answered.
constexpr std::chrono::milliseconds kMiscPeriod{500};
// A stop leaves most of its second to the broker's last messages.
constexpr std::chrono::milliseconds kStopFlush{400};
// Read and written per readiness; the library stops earlier when the socket would block.
constexpr int kMaxPackets = 1000;
// A connect still in its name lookup after this is said once; it goes on waiting.
constexpr std::chrono::seconds kSlowLookup{3};
// A stop waits this long for a connect's thread; one held by a lookup is left
// to the exit.
constexpr std::chrono::milliseconds kConnectJoin{200};
// QoS 1 and 2 messages on their way at once. The library's 20 held a gateway
// of 10,000 devices to some 8,000 messages a second on loopback, the rest
// waiting in memory: one answer of the broker per 20 messages.
constexpr int kInFlight = 1000;

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string Reason(int rc, int error) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(error);
    if (rc == MOSQ_ERR_EAI) return "the name lookup failed";
    // Closed before any answer: a TLS client on a plain listener, or the reverse.
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST)
        return "the connection was closed before the broker answered";
    return mosquitto_strerror(rc);
}

}  // namespace

MqttClient::MqttClient(MqttConfig config)
    : config_(std::move(config)), label_(config_.host + ":" + std::to_string(config_.port)) {}

MqttClient::~MqttClient() {
    Stop();
    {
        // A connect's thread still in a lookup keeps the library's client and
        // destroys it when the lookup returns; it posts nothing from here on.
        // One that ends soon is joined: a thread still in the TLS library at
        // exit races with its clean-up.
        std::unique_lock lock(connecting_->mu);
        connecting_->client = nullptr;
        const bool ended =
            connecting_->done.wait_for(lock, kConnectJoin, [&] { return !connecting_->running; });
        lock.unlock();
        if (connectThread_.joinable()) {
            if (ended) {
                connectThread_.join();
            } else {
                connectThread_.detach();
            }
        }
    }
    if (mosq_ != nullptr) {
        // Nor does the library call back into this client from that thread;
        // it sets callbacks under its own locks.
        mosquitto_log_callback_set(mosq_, nullptr);
        mosquitto_connect_callback_set(mosq_, nullptr);
        mosquitto_disconnect_callback_set(mosq_, nullptr);
        mosquitto_publish_callback_set(mosq_, nullptr);
        mosquitto_message_callback_set(mosq_, nullptr);
    }
    loop_.reset();
}

bool MqttClient::Start(std::string& error) {
    InitLibrary();
    mosq_ = mosquitto_new(config_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
        error = "cannot create an MQTT client";
        return false;
    }
    owner_.reset(mosq_, &mosquitto_destroy);
    connecting_->client = this;
    mosquitto_connect_callback_set(mosq_, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::OnDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttClient::OnMessage);
    mosquitto_publish_callback_set(mosq_, &MqttClient::OnPublish);
    mosquitto_log_callback_set(mosq_, &MqttClient::OnLog);
    const std::string will = GatewayStatusTopic();
    int rc = mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, kInFlight);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(mosq_, will.c_str(), 7, "offline", config_.qos, true);
    if (rc == MOSQ_ERR_SUCCESS && !config_.username.empty())
        rc = mosquitto_username_pw_set(
            mosq_, config_.username.c_str(),
            config_.password.empty() ? nullptr : config_.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && !config_.caFile.empty())
        rc = mosquitto_tls_set(mosq_, config_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = mosquitto_strerror(rc);
        return false;
    }
    loop_ = std::make_unique<LinkLoop>();
    loop_->Post([this] {
        Attempt();
        Misc();
    });
    return true;
}

void MqttClient::Closing() {
    if (closing_.exchange(true) || !loop_) return;
    std::lock_guard lock(flushMu_);
    offlineSeq_ = PostLocked(GatewayStatusTopic(), "offline", true);
}

void MqttClient::Stop() {
    if (!loop_ || stopped_) return;
    stopped_ = true;
    Closing();
    Flush(kStopFlush);
    bool said = false;
    {
        std::lock_guard lock(flushMu_);
        said = executedSeq_ >= offlineSeq_ && offlineSending_ &&
               std::none_of(unsent_.begin(), unsent_.end(),
                            [&](const auto& entry) { return entry.second == offlineSeq_; });
    }
    // What the flush left waiting in the loop's queue is dropped, so the
    // disconnect below does not queue behind thousands of publications.
    dropping_ = true;
    loop_->RunAndWait([this, said] {
        stopping_ = true;
        loop_->Loop().CancelTimer(attemptTimer_);
        loop_->Loop().CancelTimer(miscTimer_);
        loop_->Loop().CancelTimer(slowTimer_);
        if (watchedFd_ >= 0) loop_->Loop().Unwatch(watchedFd_);
        watchedFd_ = -1;
        if (connected_ && said) {
            // A DISCONNECT keeps the will back: the offline above says it.
            mosquitto_disconnect(mosq_);
            mosquitto_loop_write(mosq_, kMaxPackets);
            SetConnected(false);
            LogInfo("mqtt " + label_ + ": disconnected cleanly");
        } else if (connected_) {
            // The socket closes with the client, without a DISCONNECT.
            SetConnected(false);
            LogWarning("mqtt " + label_ +
                       ": the broker did not acknowledge the gateway's offline in time; "
                       "its last will says it");
        }
    });
}

void MqttClient::Add(MqttMember* member, const std::string& topic) {
    std::lock_guard lock(membersMu_);
    members_.insert(member);
    if (!topic.empty()) topics_[topic] = member;
    if (!connected_) return;
    if (!topic.empty())
        loop_->Post([this, topic] {
            if (connected_) mosquitto_subscribe(mosq_, nullptr, topic.c_str(), config_.qos);
            Sync();
        });
    member->BrokerConnected();
}

void MqttClient::Remove(MqttMember* member) {
    std::lock_guard lock(membersMu_);
    members_.erase(member);
    for (auto it = topics_.begin(); it != topics_.end();) {
        if (it->second != member) {
            ++it;
            continue;
        }
        if (connected_ && !closing_)
            loop_->Post([this, topic = it->first] {
                if (connected_) mosquitto_unsubscribe(mosq_, nullptr, topic.c_str());
                Sync();
            });
        it = topics_.erase(it);
    }
}

void MqttClient::Publish(std::string topic, std::string payload, bool retain) {
    if (!loop_) return;
    std::lock_guard lock(flushMu_);
    PostLocked(std::move(topic), std::move(payload), retain);
}

uint64_t MqttClient::PostLocked(std::string topic, std::string payload, bool retain) {
    // Numbered and posted under one lock, so the loop takes them in number order.
    const uint64_t seq = ++postedSeq_;
    loop_->PostLater([this, seq, topic = std::move(topic), payload = std::move(payload), retain] {
        PublishNow(seq, topic, payload, retain);
    });
    return seq;
}

void MqttClient::PublishNow(uint64_t seq, const std::string& topic, const std::string& payload,
                            bool retain) {
    int mid = 0;
    bool sending = false;
    sentEarly_ = false;
    if (connected_ && !stopping_ && !dropping_) {
        publishing_ = true;
        sending = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                    payload.data(), config_.qos, retain) == MOSQ_ERR_SUCCESS;
        publishing_ = false;
    }
    {
        std::lock_guard lock(flushMu_);
        executedSeq_ = seq;
        if (seq == offlineSeq_) offlineSending_ = sending;
        // Sent within the call already (QoS 0 on a socket with room).
        if (sending && !sentEarly_) unsent_[mid] = seq;
    }
    flushed_.notify_all();
    Sync();
}

void MqttClient::Flush(std::chrono::milliseconds limit) {
    if (!loop_) return;
    std::unique_lock lock(flushMu_);
    const uint64_t marker = postedSeq_;
    flushed_.wait_for(lock, limit, [&] {
        if (!connected_) return true;
        if (executedSeq_ < marker) return false;
        return std::none_of(unsent_.begin(), unsent_.end(),
                            [&](const auto& entry) { return entry.second <= marker; });
    });
}

void MqttClient::Attempt() {
    attemptTimer_ = 0;
    if (stopping_ || inConnect_) return;
    // The connect's thread has the library to itself until it posts back.
    if (watchedFd_ >= 0) loop_->Loop().Unwatch(watchedFd_);
    watchedFd_ = -1;
    inConnect_ = true;
    {
        std::lock_guard lock(errorMu_);
        libraryError_.clear();
    }
    const bool again = tried_;
    tried_ = true;
    slowTimer_ = loop_->Loop().After(kSlowLookup, [this] {
        slowTimer_ = 0;
        SayFailure("the name lookup has not answered for " + std::to_string(kSlowLookup.count()) +
                   " s");
    });
    // The previous one has posted its answer and is ending.
    if (connectThread_.joinable()) connectThread_.join();
    {
        std::lock_guard lock(connecting_->mu);
        connecting_->running = true;
    }
    connectThread_ =
        std::thread([mosq = owner_, connecting = connecting_, again, host = config_.host,
                     port = config_.port, keepalive = config_.keepaliveSeconds] {
            errno = 0;
            const int rc = again
                               ? mosquitto_reconnect_async(mosq.get())
                               : mosquitto_connect_async(mosq.get(), host.c_str(), port, keepalive);
            const int error = errno;
            std::lock_guard lock(connecting->mu);
            if (MqttClient* client = connecting->client)
                client->loop_->Post([client, rc, error] { client->ConnectReturned(rc, error); });
            connecting->running = false;
            connecting->done.notify_all();
        });
}

void MqttClient::ConnectReturned(int rc, int error) {
    inConnect_ = false;
    // After a stop the client's loop is on its way out.
    if (stopping_) return;
    loop_->Loop().CancelTimer(slowTimer_);
    slowTimer_ = 0;
    if (rc != MOSQ_ERR_SUCCESS) {
        Failed(Reason(rc, error));
        return;
    }
    attempting_ = true;
    Sync();
}

void MqttClient::SayFailure(const std::string& why) {
    // Each reason once; after a lost connection, which was said, none.
    if (why != lastFailure_ && !lostLogged_)
        LogWarning("mqtt " + label_ + ": cannot connect: " + why +
                   "; trying again with back-off, live values are dropped meanwhile");
    lastFailure_ = why;
}

void MqttClient::Failed(const std::string& why) {
    std::string tls;
    if (!config_.caFile.empty()) {
        std::lock_guard lock(errorMu_);
        tls = libraryError_;
    }
    // A refused certificate ends as a closed connection or a bare "TLS
    // error": the library's own words say which check failed.
    SayFailure(tls.empty() ? why : "TLS: " + tls);
    ScheduleAttempt();
}

void MqttClient::ScheduleAttempt() {
    if (stopping_ || attemptTimer_ != 0) return;
    backoff_ = backoff_.count() == 0 ? kFirstBackoff : std::min(backoff_ * 2, kMaxBackoff);
    attemptTimer_ = loop_->Loop().After(backoff_, [this] { Attempt(); });
}

void MqttClient::Misc() {
    miscTimer_ = 0;
    if (stopping_) return;
    if (!inConnect_ && mosquitto_socket(mosq_) >= 0) mosquitto_loop_misc(mosq_);
    Sync();
    miscTimer_ = loop_->Loop().After(kMiscPeriod, [this] { Misc(); });
}

void MqttClient::Events(uint32_t events) {
    if (inConnect_) return;
    if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) mosquitto_loop_read(mosq_, kMaxPackets);
    if ((events & EPOLLOUT) != 0 && mosquitto_socket(mosq_) >= 0)
        mosquitto_loop_write(mosq_, kMaxPackets);
    Sync();
}

void MqttClient::Sync() {
    if (stopping_ || inConnect_) return;
    const int fd = mosquitto_socket(mosq_);
    const uint32_t events = EPOLLIN | (mosquitto_want_write(mosq_) ? EPOLLOUT : 0u);
    if (fd != watchedFd_) {
        if (watchedFd_ >= 0) loop_->Loop().Unwatch(watchedFd_);
        watchedFd_ = -1;
        if (fd >= 0 && loop_->Loop().Watch(fd, events, [this](uint32_t ev) { Events(ev); })) {
            watchedFd_ = fd;
            watchedEvents_ = events;
        }
    } else if (fd >= 0 && events != watchedEvents_) {
        loop_->Loop().Modify(fd, events);
        watchedEvents_ = events;
    }
    // Closed without a word from the library: tried again all the same.
    if (fd < 0 && attemptTimer_ == 0) Lost(MOSQ_ERR_NO_CONN);
}

void MqttClient::Lost(int rc) {
    // The library's errno, before the unwatch of its closed socket sets EBADF.
    const int error = errno;
    accepted_ = false;
    if (stopping_ || attemptTimer_ != 0) return;
    if (watchedFd_ >= 0) loop_->Loop().Unwatch(watchedFd_);
    watchedFd_ = -1;
    if (connected_) {
        SetConnected(false);
        if (!lostLogged_)
            LogWarning("mqtt " + label_ +
                       ": connection lost; reconnecting with back-off, live values are dropped "
                       "meanwhile");
        lostLogged_ = true;
        ScheduleAttempt();
    } else if (attempting_) {
        attempting_ = false;
        Failed(Reason(rc, error));
    } else {
        ScheduleAttempt();
    }
}

void MqttClient::SetConnected(bool connected) {
    std::vector<std::string> topics;
    {
        std::lock_guard lock(membersMu_);
        connected_ = connected;
        for (const auto& [topic, member] : topics_) topics.push_back(topic);
        for (MqttMember* member : members_) {
            if (connected) {
                member->BrokerConnected();
            } else {
                member->BrokerDisconnected();
            }
        }
    }
    if (connected) {
        // Outside the lock: a message callback takes it within the library's locks.
        for (const std::string& topic : topics)
            mosquitto_subscribe(mosq_, nullptr, topic.c_str(), config_.qos);
    } else {
        std::lock_guard lock(flushMu_);
        unsent_.clear();
    }
    flushed_.notify_all();
}

void MqttClient::OnConnect(mosquitto* /*mosq*/, void* obj, int rc) {
    auto* self = static_cast<MqttClient*>(obj);
    self->attempting_ = false;
    if (rc != 0) {
        // Refused (credentials, client id): said once until the answer changes;
        // the library then closes the socket and the back-off tries again.
        const std::string why = std::string("refused: ") + mosquitto_connack_string(rc);
        if (why != self->lastFailure_)
            LogError("mqtt " + self->label_ + ": " + why + "; trying again with back-off");
        self->lastFailure_ = why;
        return;
    }
    self->backoff_ = std::chrono::milliseconds{0};
    self->lastFailure_.clear();
    LogInfo("mqtt " + self->label_ + (self->everConnected_ ? ": connected again" : ": connected"));
    self->everConnected_ = true;
    self->lostLogged_ = false;
    // The library holds its locks in callbacks and takes them in the other
    // order when publishing: the publications follow from the loop.
    self->accepted_ = true;
    self->loop_->Post([self] { self->Accepted(); });
}

void MqttClient::Accepted() {
    if (!accepted_ || stopping_) return;
    accepted_ = false;
    const std::string topic = GatewayStatusTopic();
    mosquitto_publish(mosq_, nullptr, topic.c_str(), 6, "online", config_.qos, true);
    SetConnected(true);
    Sync();
}

void MqttClient::OnDisconnect(mosquitto* /*mosq*/, void* obj, int rc) {
    static_cast<MqttClient*>(obj)->Lost(rc);
}

void MqttClient::OnPublish(mosquitto* /*mosq*/, void* obj, int mid) {
    auto* self = static_cast<MqttClient*>(obj);
    {
        std::lock_guard lock(self->flushMu_);
        if (self->unsent_.erase(mid) == 0 && self->publishing_) self->sentEarly_ = true;
    }
    self->flushed_.notify_all();
}

void MqttClient::OnLog(mosquitto* /*mosq*/, void* obj, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    // "Error: host name verification failed." or
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
    std::string said = text;
    if (said.rfind("OpenSSL Error", 0) == 0) {
        said = said.substr(said.rfind(':') + 1);
    } else if (said.rfind("Error: ", 0) == 0) {
        said = said.substr(7);
    }
    while (!said.empty() && (said.back() == '.' || said.back() == ' ')) said.pop_back();
    // The certificate checks only; a closed connection says the rest better.
    if (said.find("verif") == std::string::npos) return;
    auto* self = static_cast<MqttClient*>(obj);
    std::lock_guard lock(self->errorMu_);
    if (self->libraryError_.empty()) self->libraryError_ = said;
}

void MqttClient::OnMessage(mosquitto* /*mosq*/, void* obj, const mosquitto_message* message) {
    auto* self = static_cast<MqttClient*>(obj);
    const std::string topic = message->topic;
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<size_t>(message->payloadlen));
    std::lock_guard lock(self->membersMu_);
    if (auto it = self->topics_.find(topic); it != self->topics_.end())
        it->second->Message(topic, payload, message->retain);
}

}  // namespace gateway
