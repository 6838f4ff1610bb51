/*
 * Keeps one device's retained state under mu_ and publishes it through the shared MqttClient. The
 * setters store status, info, relay and discovery configs and publish them only while connected_
 * is set, and BrokerConnected republishes all of that state on each connect. Start must come
 * first: Close does nothing while started_ is false. Close sends the device offline, leaves the
 * client and, when discovery was removed, waits for those removals to be sent. Commands on
 * relay/set reach the relaySet handler through Message.
 */
#include "gateway/mqtt_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace gateway {

namespace {

// How long a closing session waits for its entity removals to be sent.
constexpr std::chrono::milliseconds kRemovalWait{2000};

}  // namespace

MqttSession::MqttSession(MqttClient& client, std::string device, Handlers handlers)
    : client_(client), device_(std::move(device)), handlers_(std::move(handlers)) {}

MqttSession::~MqttSession() {
    Close();
}

std::string MqttSession::Topic(const std::string& leaf) const {
    return client_.Config().prefix + "/" + device_ + "/" + leaf;
}

void MqttSession::Start() {
    started_ = true;
    // An empty topic subscribes to nothing, so with relay commands off the session hears only
    // connects and disconnects.
    client_.Add(this, client_.Config().relayCommands ? Topic("relay/set") : std::string());
}

void MqttSession::Close() {
    // The exchange makes Close run once, even when it is called again from the destructor; a
    // session that never started never joined the client, so there is nothing to undo.
    if (!started_ || closed_.exchange(true)) return;
    bool removed = false;
    {
        std::lock_guard lock(mu_);
        online_ = false;
        if (connected_) Publish("status", "offline", true);
        removed = discoveryRemoved_;
    }
    // Called outside mu_ because the client calls members under its own member lock and
    // BrokerConnected then takes mu_; holding mu_ here would take the two locks in the opposite
    // order.
    client_.Remove(this);
    // The removal of a device's entities must not be cut off by a stop that follows.
    if (removed) client_.Flush(kRemovalWait);
}

void MqttSession::Publish(const std::string& leaf, const std::string& payload, bool retain) {
    client_.Publish(Topic(leaf), payload, retain);
}

void MqttSession::SetStatus(bool online) {
    std::lock_guard lock(mu_);
    // A setter that passed this check holds mu_ before Close can take it, so Close's offline is
    // published after that setter's value.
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
    // relay_ starts empty, so the first reading is always published and later repeats of the same
    // state are not.
    if (closed_ || relay_ == on) return;
    relay_ = on;
    if (connected_) Publish("relay", on ? "on" : "off", true);
}

void MqttSession::SetDiscovery(std::map<std::string, std::string> configs) {
    std::lock_guard lock(mu_);
    if (closed_ || discoveryRemoved_) return;
    // Topics of the previous set missing from the new one get an empty retained payload; a topic
    // that is back in the new set loses any pending removal, so an older removal cannot delete a
    // config that is current again. Example: previous {a, b}, new {b, c}: a is removed, c is
    // changed, and b is changed only if its payload differs.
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
    // While disconnected only the maps change; BrokerConnected later publishes the whole of
    // discovery_ together with the pending removals.
    if (!connected_) return;
    for (const auto& [topic, payload] : changed) client_.Publish(topic, payload, true);
    for (const auto& [topic, payload] : removals_) client_.Publish(topic, payload, true);
    removals_.clear();
}

void MqttSession::RemoveDiscovery() {
    std::lock_guard lock(mu_);
    if (closed_ || discoveryRemoved_) return;
    // Set before publishing, so a later SetDiscovery cannot bring configs back after their
    // removal.
    discoveryRemoved_ = true;
    for (const auto& [topic, payload] : discovery_) removals_[topic] = "";
    discovery_.clear();
    if (connected_) PublishDiscovery();
}

void MqttSession::PublishDiscovery() {
    for (const auto& [topic, payload] : discovery_) client_.Publish(topic, payload, true);
    for (const auto& [topic, payload] : removals_) client_.Publish(topic, payload, true);
    removals_.clear();
}

bool MqttSession::PublishLive(const std::string& json) {
    // Not under mu_: this checks the client's live connection state, and the caller learns of a
    // drop from the false result.
    if (closed_ || !client_.Connected()) return false;
    Publish("live", json, false);
    return true;
}

void MqttSession::PublishRelayResult(const std::string& text) {
    if (closed_ || !client_.Connected()) return;
    Publish("relay/result", text, false);
}

void MqttSession::BrokerConnected() {
    {
        std::lock_guard lock(mu_);
        connected_ = true;
        // Everything retained is sent again on each connect, so a change made while disconnected
        // reaches the broker here.
        Publish("status", online_ ? "online" : "offline", true);
        if (info_) Publish("info", *info_, true);
        if (relay_) Publish("relay", *relay_ ? "on" : "off", true);
        PublishDiscovery();
    }
    if (handlers_.connected) handlers_.connected(true);
}

void MqttSession::BrokerDisconnected() {
    {
        std::lock_guard lock(mu_);
        connected_ = false;
    }
    if (handlers_.connected) handlers_.connected(false);
}

void MqttSession::Message(const std::string& /*topic*/, const std::string& payload, bool retained) {
    // A retained command would switch the relay again on every reconnect.
    if (retained || !handlers_.relaySet) return;
    std::string text = payload;
    // "ON"/"OFF" as Home Assistant sends them, or any other case.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "on" || text == "off") {
        handlers_.relaySet(text == "on");
    } else {
        // Any other payload is answered on relay/result instead of being ignored silently.
        PublishRelayResult("error: payload must be on or off");
    }
}

}  // namespace gateway
