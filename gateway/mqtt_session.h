#pragma once
// One device's topics on the gateway's MQTT connection. The retained status,
// info, relay state and discovery configs are kept and published again on
// every connect; live messages are published only while connected and
// otherwise dropped, so nothing queues up while the broker is away. The
// device's status is the gateway's to say: consumers take a device as
// available when both it and <prefix>/gateway/status are "online".

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "gateway/mqtt_client.h"

namespace gateway {

class MqttSession final : public MqttMember {
public:
    struct Handlers {
        std::function<void(bool on)> relaySet;          // relay/set "on" or "off", any case
        std::function<void(bool connected)> connected;  // the connection's state changes
    };

    MqttSession(MqttClient& client, std::string device, Handlers handlers);
    ~MqttSession() override;
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    // Joins the connection (and the relay commands, when enabled).
    void Start();
    // Publishes "offline" when connected and leaves the connection.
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

    // MqttMember
    void BrokerConnected() override;
    void BrokerDisconnected() override;
    void Message(const std::string& topic, const std::string& payload, bool retained) override;

private:
    void Publish(const std::string& leaf, const std::string& payload, bool retain);
    // The configs and pending removals, under mu_ while connected.
    void PublishDiscovery();

    MqttClient& client_;
    const std::string device_;
    Handlers handlers_;
    bool started_ = false;

    std::mutex mu_;  // orders the retained state against its publication
    bool connected_ = false;
    bool online_ = false;
    std::optional<std::string> info_;
    std::optional<bool> relay_;
    std::map<std::string, std::string> discovery_;
    // Emptied configs not yet published: a removal must not be lost while the broker is away.
    std::map<std::string, std::string> removals_;
    bool discoveryRemoved_ = false;
    std::atomic<bool> closed_{false};
};

}  // namespace gateway
