// Home Assistant discovery configs as built, before any broker: ids that stay
// apart for names that differ, the switch only where relays are commanded, the
// firmware only once known. The program test holds them against live messages.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "gateway/ha_discovery.h"
#include "tests/quantity_cases.h"

namespace {

using namespace gateway;

// Builds the baseline device every test starts from. The tests then change its mode, digital
// sensor, firmware or relay commands. A config topic is
// haPrefix/component/clientId-DiscoveryId(name)/key/config, so "tank.2" gives
// "homeassistant/sensor/kr370-gateway-tank_2e2/voltage/config". The state topic keeps the raw name
// under topicPrefix: "kr370/tank.2/live".
DiscoveryDevice Device(const std::string& name) {
    DiscoveryDevice d;
    d.haPrefix = "homeassistant";
    d.topicPrefix = "kr370";
    d.clientId = "kr370-gateway";
    d.name = name;
    d.mode = 2;
    return d;
}

// In these cases letters, digits and '-' pass unchanged, and any other character becomes '_' plus
// two hex digits of its code, '_' itself included. Escaping '_' is what keeps names apart: "a.b"
// gives "a_2eb", while the name "a_2eb" gives "a_5f2eb".
TEST(HaDiscovery, IdsKeepDifferentNamesApart) {
    const struct {
        std::string text;
        std::string id;
    } cases[] = {
        {"kr370-gateway-boiler", "kr370-gateway-boiler"},
        {"tank.2", "tank_2e2"},
        {"a_b", "a_5fb"},
        {"a_2eb", "a_5f2eb"},
        {"gw 1", "gw_201"},
    };
    // Any collision among the cases would leave the set smaller than the case list, which the size
    // check below catches.
    std::set<std::string> ids;
    for (const auto& c : cases) {
        EXPECT_EQ(DiscoveryId(c.text), c.id) << c.text;
        ids.insert(DiscoveryId(c.text));
    }
    EXPECT_EQ(ids.size(), std::size(cases));
    // "a.b" and "a_b" are both valid device names: their topics must differ.
    EXPECT_NE(DiscoveryId("a.b"), DiscoveryId("a_b"));
}

TEST(HaDiscovery, SwitchOnlyWithRelayCommandsFirmwareOnlyWhenKnown) {
    DiscoveryDevice d = Device("tank.2");
    const std::string switchTopic =
        "homeassistant/switch/kr370-gateway-tank_2e2/relaySwitch/config";
    const std::string voltageTopic = "homeassistant/sensor/kr370-gateway-tank_2e2/voltage/config";
    auto configs = DiscoveryConfigs(d);
    // Relay commands are off by default, so no switch entity is offered; the voltage sensor exists
    // either way.
    EXPECT_EQ(configs.count(switchTopic), 0u);
    ASSERT_EQ(configs.count(voltageTopic), 1u);
    // While the firmware is unknown, the device block has no sw_version member at all.
    EXPECT_EQ(configs[voltageTopic].find("sw_version"), std::string::npos);
    EXPECT_NE(configs[voltageTopic].find("\"state_topic\":\"kr370/tank.2/live\""),
              std::string::npos);

    d.relayCommands = true;
    // 0x0203 is shown as "2.3": the high byte before the point, the low byte after it.
    d.firmware = 0x0203;
    configs = DiscoveryConfigs(d);
    ASSERT_EQ(configs.count(switchTopic), 1u);
    EXPECT_NE(configs[switchTopic].find("\"command_topic\":\"kr370/tank.2/relay/set\""),
              std::string::npos);
    EXPECT_NE(configs[voltageTopic].find("\"sw_version\":\"2.3\""), std::string::npos);
    // The same device, firmware and mode: the same configs, so nothing is republished.
    EXPECT_EQ(DiscoveryConfigs(d), configs);
}

// What HA is told about each kind of quantity: a measured one with its unit,
// class and precision, a flag as a binary sensor, a count or code as a plain
// sensor, settings and states as diagnostics. Each payload is the entity's own
// members followed by the common ones.
TEST(HaDiscovery, EntityOfEachKind) {
    // mode and sensor go into the device's mode and digitalSensor. component and key pick the
    // topic. own is the exact payload up to the members every entity shares.
    struct Case {
        uint32_t mode, sensor;
        std::string component, key, own;
    };
    const std::string head = R"({"name":")";
    // Builds the members between the name and the entity's extras. unique_id is
    // clientId-DiscoveryId(name)_key. The value template yields None when the key is absent from
    // the live JSON.
    auto state = [](const std::string& key, const std::string& value) {
        return R"(","unique_id":"kr370-gateway-boiler_)" + key +
               R"(","state_topic":"kr370/boiler/live","value_template":"{{ )" + value +
               " if value_json." + key + R"( is defined else None }}")";
    };
    const Case cases[] = {
        {3, 0, "sensor", "current",
         head + "Current" + state("current", "value_json.current.value") +
             R"(,"device_class":"current","unit_of_measurement":"mA","state_class":"measurement",)"
             R"("suggested_display_precision":2)"},
        {3, 0, "sensor", "thresholdHigh",
         head + "High threshold" + state("thresholdHigh", "value_json.thresholdHigh.value") +
             R"(,"device_class":"current","unit_of_measurement":"mA",)"
             R"("suggested_display_precision":2,"entity_category":"diagnostic")"},
        {8, 0, "sensor", "thresholdLow",
         head + "Low threshold" + state("thresholdLow", "value_json.thresholdLow.value") +
             R"(,"device_class":"temperature","unit_of_measurement":"°C",)"
             R"("suggested_display_precision":1,"entity_category":"diagnostic")"},
        {6, 0, "sensor", "temperature",
         head + "Temperature" + state("temperature", "value_json.temperature.value") +
             R"(,"device_class":"temperature","unit_of_measurement":"°C",)"
             R"("state_class":"measurement","suggested_display_precision":1)"},
        {8, 1, "sensor", "humidity",
         head + "Humidity" + state("humidity", "value_json.humidity.value") +
             R"(,"device_class":"humidity","unit_of_measurement":"%","state_class":"measurement",)"
             R"("suggested_display_precision":1)"},
        {8, 4, "sensor", "pressure",
         head + "Air pressure" + state("pressure", "value_json.pressure.value") +
             R"(,"device_class":"pressure","unit_of_measurement":"Pa","state_class":"measurement",)"
             R"("suggested_display_precision":1)"},
        {7, 0, "sensor", "supplyVoltage",
         head + "Supply voltage" + state("supplyVoltage", "value_json.supplyVoltage.value") +
             R"(,"device_class":"voltage","unit_of_measurement":"V","state_class":"measurement",)"
             R"("suggested_display_precision":2,"entity_category":"diagnostic")"},
        {1, 0, "binary_sensor", "io2Closed",
         head + "Input IO2 closed" +
             state("io2Closed", "('ON' if value_json.io2Closed else 'OFF')")},
        {0, 0, "binary_sensor", "settingsError",
         head + "Settings error" +
             state("settingsError", "('ON' if value_json.settingsError else 'OFF')") +
             R"(,"device_class":"problem","entity_category":"diagnostic")"},
        {0, 0, "sensor", "pulseCount",
         head + "Pulses" + state("pulseCount", "value_json.pulseCount") +
             R"(,"state_class":"total_increasing")"},
        {8, 9, "sensor", "digitalSensor",
         head + "Digital sensor kind" + state("digitalSensor", "value_json.digitalSensor") +
             R"(,"entity_category":"diagnostic")"},
    };
    // Appended to every payload. availability_mode "all" needs both the device's and the gateway's
    // status topics to say online. sw_version is "2.3" from the firmware set below. via_device is
    // the gateway's own id: clientId joined to DiscoveryId(clientId).
    const std::string common =
        R"(,"availability":[{"topic":"kr370/boiler/status","payload_available":"online",)"
        R"("payload_not_available":"offline"},{"topic":"kr370/gateway/status",)"
        R"("payload_available":"online","payload_not_available":"offline"}],)"
        R"("availability_mode":"all","device":{"identifiers":["kr370-gateway-boiler"],)"
        R"("name":"boiler","model":"KR-370","sw_version":"2.3","via_device":)"
        R"("kr370-gateway-kr370-gateway"},"origin":{"name":"kr370-gateway"}})";
    for (const Case& c : cases) {
        DiscoveryDevice d = Device("boiler");
        d.mode = c.mode;
        d.digitalSensor = c.sensor;
        d.firmware = 0x0203;
        const auto configs = DiscoveryConfigs(d);
        const std::string topic =
            "homeassistant/" + c.component + "/kr370-gateway-boiler/" + c.key + "/config";
        ASSERT_EQ(configs.count(topic), 1u) << topic;
        // Whole strings are compared, so the order of the JSON members is tested as well as their
        // presence.
        EXPECT_EQ(configs.at(topic), c.own + common) << topic;
    }
}

// An entity for every quantity of the shared table the device's mode and
// sensor kind give, and none for the others; measurements with their decimals.
TEST(HaDiscovery, EntitiesOfEveryModeFromTheQuantityTable) {
    // Key names in quantity id order. row.id indexes this array, so each entry must sit at its
    // quantity's position.
    const char* const keys[] = {
        "mode",          "pulseCapture",     "pulseCount",   "relayOn",       "io2Closed",
        "settingsError", "calibrationError", "remoteLocked", "voltage",       "current",
        "temperature",   "thresholdHigh",    "thresholdLow", "digitalSensor", "digitalTemperature",
        "humidity",      "pressure",         "supplyVoltage"};
    // Breaks the build when the quantity table gains or loses an entry without this list
    // following.
    static_assert(std::size(keys) == device::kQuantityCount);
    for (const auto& c : testing_support::QuantityCases()) {
        DiscoveryDevice d = Device("boiler");
        d.mode = c.mode;
        d.digitalSensor = c.sensor;
        // A measurement is shown with the decimals of its text.
        std::map<std::string, std::string> want;
        for (const auto& row : testing_support::ExpectedQuantities(c)) {
            // The expected precision is the number of digits after the point in the reference
            // text. For "12.34", point is 2 and size is 5, giving 5 - 2 - 1 = 2. A quantity with
            // no unit, or whose text has no point, expects no precision member, written as an
            // empty string.
            const size_t point = row.text.find('.');
            want[keys[static_cast<size_t>(row.id)]] =
                row.unit == device::Unit::None || point == std::string::npos
                    ? ""
                    : std::to_string(row.text.size() - point - 1);
        }
        std::map<std::string, std::string> got;
        const std::string precision = "\"suggested_display_precision\":";
        for (const auto& [topic, payload] : DiscoveryConfigs(d)) {
            // Takes the key from the topic. For ".../kr370-gateway-boiler/voltage/config", end is
            // the index of "/config" and start is just past the '/' before it, giving "voltage".
            const size_t end = topic.rfind("/config");
            const size_t start = topic.rfind('/', end - 1) + 1;
            const size_t at = payload.find(precision);
            got[topic.substr(start, end - start)] =
                at == std::string::npos ? "" : payload.substr(at + precision.size(), 1);
        }
        // Equal maps need the same set of entity keys, so an extra or missing entity fails as well
        // as a wrong precision.
        EXPECT_EQ(got, want) << c.what;
    }
}

}  // namespace
