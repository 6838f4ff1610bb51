// The link worker over fake links: polling in turn, the loss rule, probing a
// lost device, changing devices while it runs, relay commands, and a link that
// cannot be opened.

#include "gateway/link_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>

#include "device/live_poller.h"
#include "fake_link.h"
#include "gateway/live_readings.h"
#include "gateway/log.h"
#include "link_recorder.h"
#include "sim/sim_server.h"
#include "tests/wait_for.h"

namespace {

using namespace gateway;
using namespace std::chrono_literals;
using gwtest::FakeLink;
using gwtest::FakeWorld;

using gwtest::LogCapture;
using gwtest::Recorder;

LinkConfig Serial() {
    LinkConfig link;
    link.kind = LinkConfig::Kind::Serial;
    link.serial.device = "/dev/ttyFAKE";
    return link;
}

DeviceConfig Dev(const std::string& name, uint8_t unit, uint32_t periodMs = 100,
                 const std::string& password = "") {
    DeviceConfig d;
    d.name = name;
    d.unit = unit;
    d.periodMs = periodMs;
    d.password = password;
    return d;
}

struct Rig {
    FakeWorld world;
    Recorder recorder;
    device::LiveValues a, b, c;
    LinkWorker worker{Serial(), std::make_unique<FakeLink>(world), recorder};
};

TEST(LinkWorker, DevicesOnOneLineArePolledInTurnAndDecoded) {
    Rig rig;
    rig.worker.AddDevice(Dev("a", 1), &rig.a);
    rig.worker.AddDevice(Dev("b", 2), &rig.b);
    rig.worker.Start();
    ASSERT_TRUE(rig.recorder.WaitEvent("a online"));
    ASSERT_TRUE(rig.recorder.WaitEvent("b online"));
    EXPECT_EQ(rig.recorder.Count("a identified 22/515"), 1u);
    std::this_thread::sleep_for(600ms);
    rig.worker.Stop();

    // 1.00 V per unit id in the fake; mode 2.
    EXPECT_EQ(rig.a.analogValue.load(), 100);
    EXPECT_EQ(rig.b.analogValue.load(), 200);
    EXPECT_EQ(rig.a.mode.load(), 2u);
    // Every cycle of a device is its five blocks in a row, never mixed with the other's.
    std::lock_guard lock(rig.world.mu);
    const std::vector<uint16_t> blocks{2, 4, 11, 100, 103};
    size_t i = 0;
    size_t cycles = 0;
    while (i < rig.world.reads.size()) {
        const uint8_t unit = rig.world.reads[i].first;
        // The first turn of each device is the probe (block 2) before identification.
        if (i + 1 < rig.world.reads.size() && rig.world.reads[i + 1].second == 2 &&
            rig.world.reads[i + 1].first == unit) {
            ++i;
            continue;
        }
        for (size_t k = 0; k < blocks.size() && i < rig.world.reads.size(); ++k, ++i) {
            EXPECT_EQ(rig.world.reads[i].first, unit) << i;
            EXPECT_EQ(rig.world.reads[i].second, blocks[k]) << i;
        }
        ++cycles;
    }
    // 100 ms period for 0.6 s and more: several cycles each.
    EXPECT_GE(cycles, 8u);
    for (const auto& c : rig.recorder.cycles) {
        EXPECT_TRUE(c.stats.full);
        EXPECT_EQ(c.stats.answered, c.stats.requests);
        EXPECT_EQ(c.stats.blocks, device::kAllLiveBlocks);
        EXPECT_EQ(c.values.blocks, device::kAllLiveBlocks);
    }
}

TEST(LinkWorker, LostDeviceGoesOfflineIsProbedAndComesBack) {
    Rig rig;
    rig.worker.AddDevice(Dev("a", 1, 200), &rig.a);
    rig.worker.AddDevice(Dev("b", 2, 200), &rig.b);
    rig.worker.Start();
    ASSERT_TRUE(rig.recorder.WaitEvent("b online"));
    ASSERT_TRUE(rig.recorder.WaitEvent("a online"));

    const auto silentAt = std::chrono::steady_clock::now();
    size_t silentFrom = 0;
    {
        std::lock_guard lock(rig.world.mu);
        silentFrom = rig.world.reads.size();
        rig.world.silent.insert(1);
    }
    ASSERT_TRUE(rig.recorder.WaitEvent("a offline"));
    const auto lostAfter = std::chrono::steady_clock::now() - silentAt;
    size_t lostFrom = 0;
    {
        std::lock_guard lock(rig.world.mu);
        lostFrom = rig.world.reads.size();
    }
    // The dashboard's rule: a whole check window (1.2 s here) without a read,
    // so between one and two windows.
    EXPECT_GE(lostAfter, 1100ms);
    EXPECT_LE(lostAfter, 2600ms);
    EXPECT_EQ(rig.a.knownBlocks.load(), 0u);  // forgotten as the dashboard forgets them

    // While lost, one request per period: the probe of the first block.
    const size_t before = rig.world.ReadCount(1);
    std::this_thread::sleep_for(1000ms);
    const size_t probes = rig.world.ReadCount(1) - before;
    EXPECT_GE(probes, 3u);
    EXPECT_LE(probes, 6u);
    EXPECT_EQ(rig.recorder.Count("b offline"), 0u);
    {
        // A cycle ends at its first unanswered block, which had the live
        // profile's retries while the device was online and one try after.
        std::lock_guard lock(rig.world.mu);
        size_t live = 0;
        for (size_t i = silentFrom; i < rig.world.reads.size(); ++i) {
            if (rig.world.reads[i].first != 1) continue;
            EXPECT_EQ(rig.world.reads[i].second, 2) << i;
            if (i < lostFrom) {
                live += rig.world.readRetries[i] == device::kLiveReadRetries ? 1 : 0;
            } else {
                EXPECT_EQ(rig.world.readRetries[i], 0u) << i;
            }
        }
        EXPECT_GE(live, 1u);
    }

    rig.world.SetSilent(1, false);
    ASSERT_TRUE(rig.recorder.WaitEvent("a identified 22/515"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.recorder.Count("a online"), 2u);
    EXPECT_EQ(rig.recorder.Count("a identified 22/515"), 2u);
    rig.worker.Stop();
    EXPECT_EQ(rig.a.analogValue.load(), 100);
}

// A client's requests for a device that went silent: two go on the line (one
// lost answer may be the line's, and the client's retry gets its try), then
// none (each would hold the line for a time-out and a quiet wait) until the
// device answers a poll again; its neighbour's go on meanwhile.
TEST(LinkWorker, ForwardsToASilentDeviceStayOffTheLineUntilItAnswersAPoll) {
    Rig rig;
    rig.worker.AddDevice(Dev("a", 1, 1000), &rig.a);
    rig.worker.AddDevice(Dev("b", 2, 1000), &rig.b);
    rig.worker.Start();
    ASSERT_TRUE(rig.recorder.WaitEvent("a online"));
    ASSERT_TRUE(rig.recorder.WaitEvent("b online"));
    auto forward = [&](uint8_t unit) {
        exchange::Request request;
        request.unit = unit;
        request.address = 100;
        request.value = 2;
        auto answered = std::make_shared<std::promise<Failure>>();
        auto failure = answered->get_future();
        rig.worker.Forward(request,
                           [answered](const Forwarded& f) { answered->set_value(f.failure); });
        return failure.wait_for(5s) == std::future_status::ready ? failure.get() : Failure::Other;
    };
    EXPECT_EQ(forward(1), Failure::None);

    // Silent right after a poll of it: the next one is a period away.
    const size_t polled = rig.world.ReadCount(1);
    ASSERT_TRUE(testing_support::WaitFor([&] { return rig.world.ReadCount(1) > polled; }, 3000));
    std::this_thread::sleep_for(50ms);  // the rest of its turn
    rig.world.SetSilent(1, true);
    const size_t before = rig.world.ForwardCount(1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(forward(1), Failure::NoAnswer) << i;
    EXPECT_EQ(rig.world.ForwardCount(1) - before, 2u);
    EXPECT_EQ(forward(2), Failure::None);

    rig.world.SetSilent(1, false);
    EXPECT_EQ(forward(1), Failure::NoAnswer);  // no poll has found it yet
    EXPECT_EQ(rig.world.ForwardCount(1) - before, 2u);
    EXPECT_TRUE(testing_support::WaitFor([&] { return forward(1) == Failure::None; }, 5000));
    rig.worker.Stop();
}

// Over a real link to the simulator: a device that comes back after an outage
// and answers one block with a bad frame, from the first cycle after its
// identification on, gives nothing of that block (no zeros left by the outage,
// no older values) until it answers it again; the cycles go on meanwhile.
TEST(LinkWorker, BadFrameAfterAnOutageGivesNothingOfItsBlock) {
    sim::SimConfig cfg;
    cfg.animate = false;
    auto server = sim::SimServer::StartTcp(cfg);
    ASSERT_TRUE(server);
    server->SetRegister(sim::kRegAnalog, 1234);
    LinkConfig line;
    line.tcp = {"127.0.0.1", server->Port()};
    Recorder recorder;
    device::LiveValues values;
    LinkWorker worker(line, ModbusLinkFactory().Make(line), recorder);
    worker.AddDevice(Dev("a", 1, 100), &values);
    worker.Start();
    ASSERT_TRUE(recorder.WaitEvent("a online"));

    server->SetPowered(false);
    ASSERT_TRUE(recorder.WaitEvent("a offline"));
    sim::Faults badFrame;
    badFrame.badFrameBlocks = {device::kLiveBlocks[1].start};
    server->SetFaults(badFrame);
    size_t from = 0;
    {
        std::lock_guard lock(recorder.mu);
        from = recorder.cycles.size();
    }
    server->SetPowered(true);
    ASSERT_TRUE(recorder.WaitEvent("a online"));
    ASSERT_TRUE(testing_support::WaitFor([&] { return recorder.CyclesOf("a") >= from + 5; }));
    server->ClearFaults();
    ASSERT_TRUE(testing_support::WaitFor([&] {
        std::lock_guard lock(recorder.mu);
        return recorder.cycles.back().stats.blocks == device::kAllLiveBlocks;
    }));
    worker.Stop();

    std::lock_guard lock(recorder.mu);
    size_t faulty = 0;
    bool whole = false;
    for (size_t i = from; i < recorder.cycles.size(); ++i) {
        const auto& c = recorder.cycles[i];
        if (!c.stats.full) continue;  // the probes while it was off
        SCOPED_TRACE(i);
        if (c.stats.blocks == device::kAllLiveBlocks) {
            whole = true;
            EXPECT_NE(LiveJson(c.values, 0, true).find("\"voltage\":{\"value\":12.34"),
                      std::string::npos);
            continue;
        }
        EXPECT_FALSE(whole) << "a bad frame after the fault was cleared";
        ++faulty;
        EXPECT_EQ(c.stats.blocks, device::kAllLiveBlocks & ~device::kMeasureBlock);
        EXPECT_EQ(c.values.blocks, c.stats.blocks);
        EXPECT_EQ(c.stats.failures[static_cast<size_t>(Failure::BadFrame)], 1);
        const std::string json = LiveJson(c.values, 0, false);
        EXPECT_NE(json.find("\"mode\":2"), std::string::npos) << json;
        for (const char* absent : {"pulseCount", "voltage", "supplyVoltage"})
            EXPECT_EQ(json.find(absent), std::string::npos) << absent << " in " << json;
    }
    EXPECT_GE(faulty, 3u);
    EXPECT_TRUE(whole);
}

TEST(LinkWorker, DevicesComeAndGoWhileOthersKeepPolling) {
    Rig rig;
    rig.worker.AddDevice(Dev("a", 1), &rig.a);
    rig.worker.AddDevice(Dev("b", 2), &rig.b);
    rig.worker.Start();
    ASSERT_TRUE(rig.recorder.WaitEvent("b online"));

    rig.worker.RemoveDevice("b");
    const size_t bCycles = rig.recorder.CyclesOf("b");
    const size_t bReads = rig.world.ReadCount(2);
    rig.worker.AddDevice(Dev("c", 3), &rig.c);
    ASSERT_TRUE(rig.recorder.WaitEvent("c online"));
    const size_t aCycles = rig.recorder.CyclesOf("a");
    std::this_thread::sleep_for(400ms);
    rig.worker.Stop();

    EXPECT_EQ(rig.recorder.CyclesOf("b"), bCycles);
    EXPECT_EQ(rig.world.ReadCount(2), bReads);
    EXPECT_GT(rig.recorder.CyclesOf("a"), aCycles);
    EXPECT_EQ(rig.recorder.Count("a online"), 1u);  // a never went away
    EXPECT_EQ(rig.c.analogValue.load(), 300);
}

TEST(LinkWorker, RelayCommandsRunBetweenCycles) {
    Rig rig;
    rig.worker.AddDevice(Dev("a", 1, 100, "pakto"), &rig.a);
    rig.worker.AddDevice(Dev("b", 2, 100, "wrong"), &rig.b);
    rig.worker.Start();
    ASSERT_TRUE(rig.recorder.WaitEvent("a online"));
    ASSERT_TRUE(rig.recorder.WaitEvent("b online"));

    ASSERT_TRUE(rig.worker.RequestRelay("a", true));
    ASSERT_TRUE(rig.recorder.WaitEvent("a relay on 0"));  // Done
    ASSERT_TRUE(rig.worker.RequestRelay("b", true));
    ASSERT_TRUE(rig.recorder.WaitEvent("b relay on 1"));  // Denied
    EXPECT_FALSE(rig.worker.RequestRelay("nobody", true));
    // The next cycle shows the relay on.
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(rig.a.status.load() & device::kStatusRelayOn, 0u);
    EXPECT_EQ(rig.b.status.load() & device::kStatusRelayOn, 0u);

    // Remote switching locked on the device.
    {
        std::lock_guard lock(rig.world.mu);
        rig.world.Unit(1).Set(103, 1);
    }
    ASSERT_TRUE(rig.worker.RequestRelay("a", false));
    ASSERT_TRUE(rig.recorder.WaitEvent("a relay off 2"));  // Locked

    // A device that is not online is not asked at all.
    rig.world.SetSilent(2, true);
    ASSERT_TRUE(rig.recorder.WaitEvent("b offline"));
    const size_t calls = rig.world.relayCalls.size();
    ASSERT_TRUE(rig.worker.RequestRelay("b", false));
    ASSERT_TRUE(rig.recorder.WaitEvent("b relay off 3"));  // Failed
    rig.worker.Stop();
    EXPECT_EQ(rig.world.relayCalls.size(), calls);
    EXPECT_EQ(rig.world.relayCalls[0], "1:on:pakto");
}

TEST(LinkWorker, LinkThatCannotOpenIsRetriedWithBackoffAndLoggedOnce) {
    LogCapture log;
    Rig rig;
    rig.world.refuseOpen = true;
    rig.worker.AddDevice(Dev("a", 1), &rig.a);
    rig.worker.Start();
    std::this_thread::sleep_for(3500ms);
    {
        std::lock_guard lock(rig.world.mu);
        // Tries at 0, 1 and 3 s.
        EXPECT_EQ(rig.world.opens, 3);
        rig.world.refuseOpen = false;
    }
    EXPECT_EQ(log.Count("link serial /dev/ttyFAKE: cannot open: refused by the test"), 1u);
    EXPECT_EQ(rig.recorder.Count("a online"), 0u);
    ASSERT_TRUE(rig.recorder.WaitEvent("a online", 8s));
    rig.worker.Stop();
    EXPECT_EQ(log.Count("link serial /dev/ttyFAKE: up"), 1u);
}

TEST(LinkWorker, DeviceOfAnotherTypeIsNotPolledAndSaidOnce) {
    LogCapture log;
    Rig rig;
    rig.world.wrongType.insert(1);
    rig.worker.AddDevice(Dev("a", 1), &rig.a);
    rig.worker.Start();
    std::this_thread::sleep_for(700ms);
    rig.worker.Stop();
    EXPECT_EQ(rig.recorder.Count("a online"), 0u);
    EXPECT_EQ(log.Count("device a: type 99 is not a KR-370"), 1u);
    // Only probes: the live blocks past the first are never read.
    std::lock_guard lock(rig.world.mu);
    for (const auto& r : rig.world.reads) EXPECT_EQ(r.second, 2);
    EXPECT_GE(rig.world.identifications, 3);
}

TEST(LinkWorker, DeviceSilentSinceStartIsSaidOnceThenComesOnline) {
    struct Case {
        const char* what;
        bool refuseOpen;
        std::string line;
    };
    for (const Case& c : {
             Case{"unit silent", false,
                  "device b: no answer since start: unit 2 does not answer on serial /dev/ttyFAKE"},
             Case{"link down", true,
                  "device b: no answer since start: link serial /dev/ttyFAKE is down"},
         }) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Rig rig;
        rig.world.refuseOpen = c.refuseOpen;
        rig.world.silent.insert(2);
        rig.worker.AddDevice(Dev("b", 2, 200), &rig.b);
        rig.worker.Start();
        // Three check windows: the line comes once, not once per window.
        std::this_thread::sleep_for(3800ms);
        EXPECT_EQ(log.Count(c.line), 1u);
        EXPECT_EQ(log.Count("no answer since start"), 1u);
        EXPECT_EQ(rig.recorder.Count("b offline"), 0u);

        {
            std::lock_guard lock(rig.world.mu);
            rig.world.refuseOpen = false;
            rig.world.silent.erase(2);
        }
        ASSERT_TRUE(rig.recorder.WaitEvent("b online", 8s));
        // Later changes go the usual way, without the start line again.
        rig.world.SetSilent(2, true);
        ASSERT_TRUE(rig.recorder.WaitEvent("b offline"));
        rig.worker.Stop();
        EXPECT_EQ(log.Count("no answer since start"), 1u);
    }
}

}  // namespace
