// Home Assistant discovery configs as built, before any broker: ids that stay
// apart for names that differ, the switch only where relays are commanded, the
// firmware only once known. The program test holds them against live messages.

#include <gtest/gtest.h>

#include <set>

#include "gateway/ha_discovery.h"

namespace {

using namespace gateway;

DiscoveryDevice Device(const std::string& name) {
    DiscoveryDevice d;
    d.haPrefix = "homeassistant";
    d.topicPrefix = "kr370";
    d.clientId = "kr370-gateway";
    d.name = name;
    d.mode = 2;
    return d;
}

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
    EXPECT_EQ(configs.count(switchTopic), 0u);
    ASSERT_EQ(configs.count(voltageTopic), 1u);
    EXPECT_EQ(configs[voltageTopic].find("sw_version"), std::string::npos);
    EXPECT_NE(configs[voltageTopic].find("\"state_topic\":\"kr370/tank.2/live\""),
              std::string::npos);

    d.relayCommands = true;
    d.firmware = 0x0203;
    configs = DiscoveryConfigs(d);
    ASSERT_EQ(configs.count(switchTopic), 1u);
    EXPECT_NE(configs[switchTopic].find("\"command_topic\":\"kr370/tank.2/relay/set\""),
              std::string::npos);
    EXPECT_NE(configs[voltageTopic].find("\"sw_version\":\"2.3\""), std::string::npos);
    // The same device, firmware and mode: the same configs, so nothing is republished.
    EXPECT_EQ(DiscoveryConfigs(d), configs);
}

}  // namespace
