#include "gateway/ha_discovery.h"

#include <cstdio>

#include "gateway/live_readings.h"

namespace gateway {

namespace {

// What HA is told about a quantity of the live message beyond its unit.
struct EntityInfo {
    const char* key;
    const char* name;
    const char* stateClass;   // "" for none (settings, states)
    const char* deviceClass;  // flags only; measured ones take theirs from the unit
    bool diagnostic;
};

constexpr EntityInfo kEntities[] = {
    {"mode", "Mode", "", "", true},
    {"pulseCapture", "Pulse capture mode", "", "", true},
    {"pulseCount", "Pulses", "total_increasing", "", false},
    {"relayOn", "Relay", "", "power", false},
    {"io2Closed", "Input IO2 closed", "", "", false},
    {"settingsError", "Settings error", "", "problem", true},
    {"calibrationError", "Calibration error", "", "problem", true},
    {"remoteLocked", "Remote control locked", "", "", true},
    {"voltage", "Voltage", "measurement", "", false},
    {"current", "Current", "measurement", "", false},
    {"temperature", "Temperature", "measurement", "", false},
    {"thresholdHigh", "High threshold", "", "", true},
    {"thresholdLow", "Low threshold", "", "", true},
    {"digitalSensor", "Digital sensor kind", "", "", true},
    {"digitalTemperature", "Digital sensor temperature", "measurement", "", false},
    {"humidity", "Humidity", "measurement", "", false},
    {"pressure", "Air pressure", "measurement", "", false},
    {"supplyVoltage", "Supply voltage", "measurement", "", true},
};

const EntityInfo* Find(const std::string& key) {
    for (const EntityInfo& e : kEntities) {
        if (key == e.key) return &e;
    }
    return nullptr;
}

const char* DeviceClassOfUnit(const std::string& unit) {
    if (unit == "V") return "voltage";
    if (unit == "mA") return "current";
    if (unit == "°C") return "temperature";
    if (unit == "%") return "humidity";
    if (unit == "Pa") return "pressure";
    return "";
}

// Members of one JSON object in the order given.
class JsonObject {
public:
    JsonObject& Text(const char* key, const std::string& value) {
        if (value.empty()) return *this;
        std::string quoted(1, '"');
        quoted.append(JsonEscape(value)).push_back('"');
        return Raw(key, quoted);
    }
    JsonObject& Raw(const char* key, const std::string& json) {
        text_.append(text_.empty() ? "{\"" : ",\"").append(key).append("\":").append(json);
        return *this;
    }
    std::string Done() const { return text_ + "}"; }

private:
    std::string text_;
};

// A field left out of a live message (its block not answered in that cycle)
// renders None, which HA shows as unknown rather than an old value or an error.
std::string Template(const Reading& r) {
    const std::string field = "value_json." + r.key;
    std::string value = field;
    if (r.decimals < 0) {
        value = "('ON' if " + field + " else 'OFF')";
    } else if (!r.unit.empty()) {
        value = field + ".value";  // null for a sensor fault: unknown as well
    }
    return "{{ " + value + " if " + field + " is defined else None }}";
}

std::string Firmware(uint16_t word) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u", word >> 8, word & 0xFFu);
    return buf;
}

}  // namespace

std::string DiscoveryId(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-') {
            out += c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "_%02x", static_cast<unsigned char>(c));
            out += buf;
        }
    }
    return out;
}

std::map<std::string, std::string> DiscoveryConfigs(const DiscoveryDevice& device) {
    // The session's client id is already unique on the broker.
    const std::string node = DiscoveryId(device.clientId + "-" + device.name);
    const std::string base = device.topicPrefix + "/" + device.name + "/";

    JsonObject haDevice;
    haDevice.Raw("identifiers", "[\"" + node + "\"]")
        .Text("name", device.name)
        .Text("model", "KR-370");
    if (device.firmware) haDevice.Text("sw_version", Firmware(*device.firmware));
    haDevice.Text("via_device", "kr370-gateway-" + device.clientId);
    // One entry per status topic, all of which must say online: the device's
    // and the gateway's, which is the connection's last will.
    std::string availability = "[";
    for (const std::string& topic : {base + "status", device.topicPrefix + "/gateway/status"}) {
        if (availability.size() > 1) availability += ',';
        availability += "{\"topic\":\"";
        availability += JsonEscape(topic);
        availability +=
            "\",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"}";
    }
    availability += ']';
    const std::string common = JsonObject()
                                   .Raw("availability", availability)
                                   .Text("availability_mode", "all")
                                   .Raw("device", haDevice.Done())
                                   .Raw("origin", "{\"name\":\"kr370-gateway\"}")
                                   .Done();
    // The common members spliced after the entity's own.
    auto finish = [&](const JsonObject& own) {
        std::string text = own.Done();
        text.pop_back();
        return text + "," + common.substr(1);
    };

    // Every quantity the mode gives a value to, as the live message carries it.
    LiveSnapshot shape;
    shape.mode = device.mode;
    shape.digitalSensor = device.digitalSensor;
    shape.blocks = device::kAllLiveBlocks;
    std::map<std::string, std::string> configs;
    for (const Reading& r : Readings(shape)) {
        const EntityInfo* info = Find(r.key);
        if (info == nullptr) continue;
        const bool flag = r.decimals < 0;
        const char* component = flag ? "binary_sensor" : "sensor";
        JsonObject own;
        own.Text("name", info->name)
            .Text("unique_id", node + "_" + r.key)
            .Text("state_topic", base + "live")
            .Text("value_template", Template(r))
            .Text("device_class", flag ? info->deviceClass : DeviceClassOfUnit(r.unit))
            .Text("unit_of_measurement", r.unit)
            .Text("state_class", info->stateClass);
        if (!flag && !r.unit.empty())
            own.Raw("suggested_display_precision", std::to_string(r.decimals));
        if (info->diagnostic) own.Text("entity_category", "diagnostic");
        configs[device.haPrefix + "/" + component + "/" + node + "/" + r.key + "/config"] =
            finish(own);
    }
    if (device.relayCommands) {
        JsonObject own;
        own.Text("name", "Relay switch")
            .Text("unique_id", node + "_relaySwitch")
            .Text("command_topic", base + "relay/set")
            .Text("payload_on", "ON")
            .Text("payload_off", "OFF")
            .Text("state_topic", base + "relay")
            .Text("state_on", "on")
            .Text("state_off", "off");
        configs[device.haPrefix + "/switch/" + node + "/relaySwitch/config"] = finish(own);
    }
    return configs;
}

}  // namespace gateway
