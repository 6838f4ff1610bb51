#include "gateway/mqtt_session.h"

#include <mosquitto.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "gateway/log.h"

namespace gateway {

namespace {

constexpr unsigned kMinReconnectSeconds = 1;
constexpr unsigned kMaxReconnectSeconds = 30;
// How long a closing session waits for its entity removals to be acknowledged.
constexpr auto kRemovalWait = std::chrono::seconds(2);

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

void BrokerState::Connected() {
    std::lock_guard lock(mu_);
    if (connected_++ == 0) {
        LogInfo("mqtt " + label_ + (everConnected_ ? ": connected again" : ": connected"));
        everConnected_ = true;
        lostLogged_ = false;
    }
}

void BrokerState::Disconnected(bool clean) {
    std::lock_guard lock(mu_);
    if (connected_ == 0 || --connected_ > 0) return;
    if (clean) {
        LogInfo("mqtt " + label_ + ": disconnected cleanly");
    } else if (!lostLogged_) {
        LogWarning("mqtt " + label_ +
                   ": connection lost; reconnecting with back-off, live values are dropped "
                   "meanwhile");
        lostLogged_ = true;
    }
}

MqttSession::MqttSession(const MqttConfig& config, std::string device, BrokerState& broker,
                         Handlers handlers)
    : config_(config),
      device_(std::move(device)),
      broker_(broker),
      handlers_(std::move(handlers)) {}

MqttSession::~MqttSession() {
    Close();
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

std::string MqttSession::Topic(const std::string& leaf) const {
    return config_.prefix + "/" + device_ + "/" + leaf;
}

bool MqttSession::Start(std::string& error) {
    InitLibrary();
    const std::string clientId = config_.clientId + "-" + device_;
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
        error = "cannot create an MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(mosq_, &MqttSession::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttSession::OnDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttSession::OnMessage);
    mosquitto_publish_callback_set(mosq_, &MqttSession::OnPublish);
    mosquitto_reconnect_delay_set(mosq_, kMinReconnectSeconds, kMaxReconnectSeconds, true);
    const std::string will = Topic("status");
    int rc = mosquitto_will_set(mosq_, will.c_str(), 7, "offline", config_.qos, true);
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
    // A broker that is not there yet is no failure: the loop keeps trying.
    rc = mosquitto_connect_async(mosq_, config_.host.c_str(), config_.port,
                                 config_.keepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_NO_CONN) {
        error = mosquitto_strerror(rc);
        return false;
    }
    rc = mosquitto_loop_start(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = mosquitto_strerror(rc);
        return false;
    }
    started_ = true;
    return true;
}

void MqttSession::Close() {
    if (!started_ || closed_.exchange(true)) return;
    {
        std::unique_lock lock(mu_);
        online_ = false;
        if (connected_) Publish("status", "offline", true);
        // Publications beyond the client's in-flight window wait for acknowledgements,
        // and a disconnect drops them: the removal of a device's entities must not be lost.
        acked_.wait_for(lock, kRemovalWait, [&] { return unacked_.empty() || !connected_; });
    }
    // Queued publications go out before the disconnect, which keeps the will back.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    Disconnected();
}

void MqttSession::Disconnected() {
    if (!connected_.exchange(false)) return;
    acked_.notify_all();  // nothing more will be acknowledged
    broker_.Disconnected(closed_);
    if (handlers_.connected) handlers_.connected(false);
}

void MqttSession::Publish(const std::string& leaf, const std::string& payload, bool retain) {
    PublishTopic(Topic(leaf), payload, retain);
}

void MqttSession::PublishTopic(const std::string& topic, const std::string& payload, bool retain,
                               int* mid) {
    mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                      config_.qos, retain);
}

void MqttSession::SetStatus(bool online) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    online_ = online;
    if (connected_) Publish("status", online ? "online" : "offline", true);
}

void MqttSession::SetInfo(const std::string& json) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    info_ = json;
    if (connected_) Publish("info", json, true);
}

void MqttSession::SetRelay(bool on) {
    std::lock_guard lock(mu_);
    if (closed_ || relay_ == on) return;
    relay_ = on;
    if (connected_) Publish("relay", on ? "on" : "off", true);
}

void MqttSession::SetDiscovery(std::map<std::string, std::string> configs) {
    std::lock_guard lock(mu_);
    if (closed_ || discoveryRemoved_) return;
    for (const auto& [topic, payload] : discovery_) {
        if (configs.count(topic) == 0) removals_[topic] = "";
    }
    for (const auto& [topic, payload] : configs) removals_.erase(topic);
    std::map<std::string, std::string> changed;
    for (const auto& [topic, payload] : configs) {
        auto it = discovery_.find(topic);
        if (it == discovery_.end() || it->second != payload) changed[topic] = payload;
    }
    discovery_ = std::move(configs);
    if (!connected_) return;
    for (const auto& [topic, payload] : changed) PublishTopic(topic, payload, true);
    for (const auto& [topic, payload] : removals_) PublishTopic(topic, payload, true);
    removals_.clear();
}

void MqttSession::RemoveDiscovery() {
    std::lock_guard lock(mu_);
    if (closed_ || discoveryRemoved_) return;
    discoveryRemoved_ = true;
    for (const auto& [topic, payload] : discovery_) removals_[topic] = "";
    discovery_.clear();
    if (connected_) PublishDiscovery();
}

void MqttSession::PublishDiscovery() {
    for (const auto& [topic, payload] : discovery_) PublishTopic(topic, payload, true);
    for (const auto& [topic, payload] : removals_) {
        int mid = 0;
        PublishTopic(topic, payload, true, &mid);
        if (discoveryRemoved_) unacked_.insert(mid);
    }
    removals_.clear();
}

bool MqttSession::PublishLive(const std::string& json) {
    if (closed_ || !connected_) return false;
    Publish("live", json, false);
    return true;
}

void MqttSession::PublishRelayResult(const std::string& text) {
    if (closed_ || !connected_) return;
    Publish("relay/result", text, false);
}

void MqttSession::OnConnect(mosquitto* /*mosq*/, void* obj, int rc) {
    auto* self = static_cast<MqttSession*>(obj);
    if (rc != 0) {
        // Refused (credentials, client id): said once until the answer changes.
        if (rc != self->lastRefusal_)
            LogError("mqtt " + self->config_.host + ":" + std::to_string(self->config_.port) +
                     ": device " + self->device_ + " refused: " + mosquitto_connack_string(rc));
        self->lastRefusal_ = rc;
        return;
    }
    self->lastRefusal_ = 0;
    {
        std::lock_guard lock(self->mu_);
        self->connected_ = true;
        self->Publish("status", self->online_ ? "online" : "offline", true);
        if (self->info_) self->Publish("info", *self->info_, true);
        if (self->relay_) self->Publish("relay", *self->relay_ ? "on" : "off", true);
        self->PublishDiscovery();
    }
    if (self->config_.relayCommands) {
        const std::string topic = self->Topic("relay/set");
        mosquitto_subscribe(self->mosq_, nullptr, topic.c_str(), self->config_.qos);
    }
    self->broker_.Connected();
    if (self->handlers_.connected) self->handlers_.connected(true);
}

void MqttSession::OnPublish(mosquitto* /*mosq*/, void* obj, int mid) {
    auto* self = static_cast<MqttSession*>(obj);
    std::lock_guard lock(self->mu_);
    if (self->unacked_.erase(mid) != 0 && self->unacked_.empty()) self->acked_.notify_all();
}

void MqttSession::OnDisconnect(mosquitto* /*mosq*/, void* obj, int /*rc*/) {
    static_cast<MqttSession*>(obj)->Disconnected();
}

void MqttSession::OnMessage(mosquitto* /*mosq*/, void* obj, const mosquitto_message* message) {
    auto* self = static_cast<MqttSession*>(obj);
    // A retained command would switch the relay again on every reconnect.
    if (message->retain || !self->handlers_.relaySet) return;
    std::string payload(static_cast<const char*>(message->payload),
                        static_cast<size_t>(message->payloadlen));
    // "ON"/"OFF" as Home Assistant sends them, or any other case.
    std::transform(payload.begin(), payload.end(), payload.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (payload == "on" || payload == "off") {
        self->handlers_.relaySet(payload == "on");
    } else {
        self->PublishRelayResult("error: payload must be on or off");
    }
}

}  // namespace gateway
