// Applying configurations to a running gateway over fake links: what stays
// runs on undisturbed, what changed restarts, what is gone stops.

#include "gateway/gateway.h"

#include <gtest/gtest.h>

#include <regex>

#include "fake_link.h"
#include "process_util.h"

namespace {

using namespace gateway;
using gwtest::WaitFor;
using namespace std::chrono_literals;

LinkConfig Link(const std::string& where, std::vector<std::pair<std::string, int>> devices,
                uint32_t baud = 9600) {
    LinkConfig link;
    if (where.rfind("/dev/", 0) == 0) {
        link.kind = LinkConfig::Kind::Serial;
        link.serial.device = where;
        link.serial.baud = baud;
    } else {
        link.kind = LinkConfig::Kind::Tcp;
        link.tcp.host = where;
        link.tcp.port = 502;
    }
    for (const auto& [name, unit] : devices) {
        DeviceConfig d;
        d.name = name;
        d.unit = static_cast<uint8_t>(unit);
        d.periodMs = 100;
        link.devices.push_back(d);
    }
    return link;
}

GatewayConfig Config(std::vector<LinkConfig> links) {
    GatewayConfig c;
    c.links = std::move(links);
    c.metrics.enabled = false;
    return c;
}

// The value of "metric{device="name",unit="N"}" in the exposition, -1 when absent.
double Sample(const std::string& text, const std::string& metric, const std::string& device,
              int unit) {
    const std::string key =
        metric + "{device=\"" + device + "\",unit=\"" + std::to_string(unit) + "\"} ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + key.size()));
}

TEST(GatewayReload, OnlyWhatChangedRestarts) {
    gwtest::FakeWorld world;
    gwtest::FakeFactory factory(world);
    const language::LanguageTable noTexts{};
    Gateway gw(factory, noTexts);
    auto up = [&](const std::string& d, int unit) {
        return WaitFor([&] { return Sample(gw.GetMetrics().Render(), "kr370_up", d, unit) == 1; },
                       5s);
    };
    auto requests = [&](const std::string& d, int unit) {
        return Sample(gw.GetMetrics().Render(), "kr370_requests_total", d, unit);
    };

    gw.Apply(Config({Link("/dev/ttyA", {{"a", 1}, {"b", 2}}), Link("10.0.0.1", {{"c", 1}})}));
    ASSERT_TRUE(up("a", 1));
    ASSERT_TRUE(up("b", 2));
    ASSERT_TRUE(up("c", 1));
    EXPECT_EQ(factory.made, (std::vector<std::string>{"serial /dev/ttyA", "tcp 10.0.0.1:502"}));
    EXPECT_EQ(gw.Health(), "ok: 3 of 3 devices online\n");

    // b leaves, c moves to the serial line as unit 4, d and e are new; the TCP link
    // without devices goes.
    const double aBefore = requests("a", 1);
    gw.Apply(
        Config({Link("/dev/ttyA", {{"a", 1}, {"c", 4}, {"d", 3}}), Link("10.0.0.2", {{"e", 1}})}));
    ASSERT_TRUE(up("c", 4));
    ASSERT_TRUE(up("d", 3));
    ASSERT_TRUE(up("e", 1));
    std::string text = gw.GetMetrics().Render();
    EXPECT_EQ(Sample(text, "kr370_up", "b", 2), -1);
    EXPECT_EQ(Sample(text, "kr370_up", "c", 1), -1);
    // a went on counting: it was not restarted, nor was its link.
    EXPECT_TRUE(WaitFor([&] { return requests("a", 1) > aBefore + 10; }, 3s));
    EXPECT_EQ(factory.made, (std::vector<std::string>{"serial /dev/ttyA", "tcp 10.0.0.1:502",
                                                      "tcp 10.0.0.2:502"}));
    EXPECT_EQ(gw.Health(), "ok: 4 of 4 devices online\n");
    const size_t bReads = world.ReadCount(2);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(world.ReadCount(2), bReads);

    // New line settings restart the link and its devices: a starts counting afresh.
    const double aLater = requests("a", 1);
    ASSERT_GT(aLater, 11);
    gw.Apply(Config({Link("/dev/ttyA", {{"a", 1}}, 19200), Link("10.0.0.2", {{"e", 1}})}));
    EXPECT_EQ(factory.made.size(), 4u);
    EXPECT_EQ(factory.made.back(), "serial /dev/ttyA");
    EXPECT_LT(requests("a", 1), aLater);
    ASSERT_TRUE(up("a", 1));
    EXPECT_EQ(Sample(gw.GetMetrics().Render(), "kr370_up", "d", 3), -1);

    gw.Stop();
    // No device left on the page; the gateway's cycle counts stay.
    EXPECT_EQ(gw.GetMetrics().Render().find("device=\""), std::string::npos);
    EXPECT_EQ(gw.Health(), "ok: 0 of 0 devices online\n");
}

}  // namespace
