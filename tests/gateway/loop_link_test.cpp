// TCP links on the gateway's event loop against the simulator on loopback:
// several units behind one endpoint polled in turn, relay commands with the
// device's refusals, devices leaving while the others go on, a unit that loses
// power, and an endpoint that is not there at start.

#include "gateway/loop_link.h"

#include <gtest/gtest.h>

#include "device/live_poller.h"
#include "link_recorder.h"
#include "process_util.h"
#include "sim/device_model.h"
#include "sim/sim_server.h"
#include "tests/wait_for.h"

namespace {

using namespace gateway;
using namespace std::chrono_literals;
using gwtest::LogCapture;
using gwtest::Recorder;

constexpr char kPassword[] = "pakto";  // the simulator's device password

LinkConfig Tcp(uint16_t port) {
    LinkConfig link;
    link.kind = LinkConfig::Kind::Tcp;
    link.tcp.host = "127.0.0.1";
    link.tcp.port = port;
    return link;
}

DeviceConfig Dev(const std::string& name, uint8_t unit, uint32_t periodMs = 200,
                 const std::string& password = kPassword) {
    DeviceConfig d;
    d.name = name;
    d.unit = unit;
    d.periodMs = periodMs;
    d.password = password;
    return d;
}

std::unique_ptr<sim::SimServer> Units(std::vector<uint8_t> ids, uint16_t port = 0) {
    std::vector<sim::SimConfig> units;
    for (uint8_t id : ids) {
        sim::SimConfig c;
        c.unitId = id;
        units.push_back(c);
    }
    return sim::SimServer::StartTcp(units, port);
}

TEST(LoopLink, UnitsBehindOneEndpointPolledSwitchedRemovedAndUpdated) {
    auto server = Units({1, 2, 3});
    ASSERT_TRUE(server);
    LinkLoop loop;
    Recorder recorder;
    device::LiveValues a, b, c;
    LoopLink link(Tcp(server->Port()), loop, recorder);
    link.AddDevice(Dev("a", 1), &a);
    link.AddDevice(Dev("b", 2, 200, "wrong1"), &b);
    link.AddDevice(Dev("c", 3), &c);
    link.Start();
    for (const char* d : {"a online", "b online", "c online"})
        ASSERT_TRUE(recorder.WaitEvent(d)) << d;
    EXPECT_EQ(recorder.Count("a identified 22/515"), 1u);
    EXPECT_EQ(a.knownBlocks.load(), device::kAllLiveBlocks);

    ASSERT_TRUE(link.RequestRelay("a", true));
    EXPECT_FALSE(link.RequestRelay("nobody", true));
    ASSERT_TRUE(recorder.WaitEvent("a relay on 0"));  // Done
    // A cycle after it shows the relay on.
    EXPECT_TRUE(
        testing_support::WaitFor([&] { return (a.status & device::kStatusRelayOn) != 0; }, 3000));
    ASSERT_TRUE(link.RequestRelay("b", true));
    ASSERT_TRUE(recorder.WaitEvent("b relay on 1"));  // Denied
    server->Unit(1)->SetRegister(sim::kRegRemoteLock, 1);
    ASSERT_TRUE(link.RequestRelay("a", false));
    ASSERT_TRUE(recorder.WaitEvent("a relay off 2"));  // Locked
    EXPECT_NE(a.status & device::kStatusRelayOn, 0u);  // still on: the command was refused
    // Every password written was cleared again.
    for (uint8_t unit : {1, 2})
        EXPECT_EQ(server->Unit(unit)->GetRegister(device::kRegPasswordFirst), 0) << int(unit);

    // b leaves; c is slowed to one cycle in 800 ms.
    link.RemoveDevice("b");
    const size_t bCycles = recorder.CyclesOf("b");
    server->Unit(2)->ClearLog();
    link.UpdateDevice(Dev("c", 3, 800));
    std::this_thread::sleep_for(250ms);  // c's turn under the old period
    const size_t aCycles = recorder.CyclesOf("a");
    const size_t cCycles = recorder.CyclesOf("c");
    std::this_thread::sleep_for(1200ms);
    link.Stop();
    EXPECT_EQ(recorder.CyclesOf("b"), bCycles);
    EXPECT_TRUE(server->Unit(2)->RequestLog().empty());
    EXPECT_GE(recorder.CyclesOf("a"), aCycles + 5);
    EXPECT_GE(recorder.CyclesOf("c"), cCycles + 1);
    EXPECT_LE(recorder.CyclesOf("c"), cCycles + 2);
    EXPECT_EQ(recorder.Count("c offline"), 0u);
}

TEST(LoopLink, UnitWithoutPowerGoesOfflineCostsOneTryPerPeriodAndComesBack) {
    auto server = Units({1, 2});
    ASSERT_TRUE(server);
    LinkLoop loop;
    Recorder recorder;
    device::LiveValues a, b;
    LoopLink link(Tcp(server->Port()), loop, recorder);
    link.AddDevice(Dev("a", 1), &a);
    link.AddDevice(Dev("b", 2), &b);
    link.Start();
    ASSERT_TRUE(recorder.WaitEvent("b online"));

    server->Unit(2)->SetPowered(false);
    ASSERT_TRUE(recorder.WaitEvent("b offline"));
    EXPECT_EQ(b.knownBlocks.load(), 0u);
    const size_t aCycles = recorder.CyclesOf("a");
    size_t bFirst = 0;
    {
        std::lock_guard lock(recorder.mu);
        bFirst = recorder.cycles.size();
    }
    std::this_thread::sleep_for(1s);
    {
        // Probed with one try of the first block a period, never the rest.
        std::lock_guard lock(recorder.mu);
        size_t probes = 0;
        for (size_t i = bFirst; i < recorder.cycles.size(); ++i) {
            const auto& cycle = recorder.cycles[i];
            if (cycle.device != "b") continue;
            ++probes;
            EXPECT_EQ(cycle.stats.requests, 1);
            EXPECT_FALSE(cycle.stats.full);
            EXPECT_LT(cycle.stats.seconds, 0.45);
        }
        EXPECT_GE(probes, 3u);
        EXPECT_LE(probes, 6u);
    }
    EXPECT_GE(recorder.CyclesOf("a"), aCycles + 4);

    server->Unit(2)->SetPowered(true);
    EXPECT_TRUE(testing_support::WaitFor([&] { return recorder.Count("b online") == 2; }, 3000));
    link.Stop();
    EXPECT_EQ(recorder.Count("b online"), 2u);
    EXPECT_EQ(recorder.Count("a offline"), 0u);
}

TEST(LoopLink, EndpointAbsentAtStartIsSaidOnceAndTakenWhenItComes) {
    LogCapture log;
    const uint16_t port = gwtest::FreePort();
    LinkLoop loop;
    Recorder recorder;
    device::LiveValues a;
    LoopLink link(Tcp(port), loop, recorder);
    link.AddDevice(Dev("a", 1), &a);
    link.Start();
    std::this_thread::sleep_for(1500ms);
    const std::string label = "link tcp 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(log.Count(label + ": cannot open: connection refused or timed out"), 1u);
    EXPECT_EQ(log.Count("device a: no answer since start: " + label + " is down"), 1u);

    auto server = Units({1}, port);
    ASSERT_TRUE(server);
    // The back-off is at most 2 s by now.
    EXPECT_TRUE(recorder.WaitEvent("a online", 4s));
    server->Stop();
    EXPECT_TRUE(recorder.WaitEvent("a offline", 4s));
    link.Stop();
    EXPECT_EQ(log.Count(label + ": up"), 1u);
    EXPECT_EQ(log.Count(label + ": down: no connection"), 1u);
    EXPECT_EQ(log.Count(label + ": cannot open"), 1u);
}

}  // namespace
