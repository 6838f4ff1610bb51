#pragma once
// Home Assistant MQTT discovery: the retained config messages that describe a
// device's entities, built from the quantities its mode has, so that each
// entity reads its field of the device's live message. Plain text in, topic
// and JSON out; publishing is the MQTT session's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace gateway {

struct DiscoveryDevice {
    std::string haPrefix;     // "homeassistant"
    std::string topicPrefix;  // the gateway's own topics, "kr370"
    std::string clientId;     // the gateway's MQTT client id
    std::string name;         // the device's name in the configuration
    uint32_t mode = 0;
    uint32_t digitalSensor = 0;        // kind of the digital sensor, for mode 8
    std::optional<uint16_t> firmware;  // major in the high byte
    bool relayCommands = false;        // a switch for the relay
};

// Config topic -> JSON payload for every entity of the device in its mode.
std::map<std::string, std::string> DiscoveryConfigs(const DiscoveryDevice& device);

// A topic level HA takes as a node or object id ([A-Za-z0-9_-]): other bytes,
// and '_' itself, become "_xx" (hex), so that different names stay different.
std::string DiscoveryId(const std::string& text);

}  // namespace gateway
