/*
 * Runs exchange::PollLive on a worker thread against an in-process Modbus TCP simulator whose
 * registers hold fixed seeded values, then checks the decoded LiveValues and the simulator's
 * request log. The fixture opens the client in SetUp, Start launches the poller, and TearDown
 * stops and joins it before the client and values are destroyed. Faults set on the simulator make
 * some blocks silent, malformed or short, which shows which fields, block masks and counters
 * change. A trace hook on the client lets the last test stop the poller at one exact request.
 */
#include "exchange/live_poll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>
#include <vector>

#include "device/live_poller.h"
#include "device/modbus_client.h"
#include "sim/sim_server.h"
#include "tests/device/core_test_support.h"

namespace {

using device::LiveValues;
using testing_support::WaitFor;

class LivePollerTest : public testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig cfg;
        // Without animation the seeded registers stay fixed, so every decoded field can be
        // compared with an exact number.
        cfg.animate = false;
        sim_ = sim::SimServer::StartTcp(cfg);
        ASSERT_NE(sim_, nullptr);
        ASSERT_TRUE(client_.OpenTcp("127.0.0.1", sim_->Port()).Ok());
        // Registers are 16-bit words and pairs form 32-bit fields high word first: 0x0008 and
        // 0x0001 give status 0x00080001, and 0x0001 and 0x86A0 give pressure 100000; 0xFF38 read
        // as signed 16-bit is -200.
        const std::vector<std::pair<uint16_t, uint16_t>> regs = {
            {2, 0x0008},   {3, 0x0001}, {4, 0x0001},   {5, 0x0002},  {6, 0xFFFF}, {7, 2410},
            {11, 0xFF38},  {12, 500},   {13, 0x0001},  {14, 0x86A0}, {100, 8},    {101, 4},
            {103, 0xFFFF}, {104, 1000}, {105, 0xFC18}, {106, 2}};
        for (auto [reg, value] : regs) sim_->SetRegister(reg, value);
        // Emptied after seeding, so Reads sees only the poller's requests.
        sim_->ClearLog();
    }
    void TearDown() override {
        Stop();
        // Drops the trace hook, whose captures may refer to a test's local variables, once the
        // poller thread has ended.
        client_.SetTrace(nullptr);
    }

    void Start() {
        thread_ = std::jthread(
            [this](std::stop_token stop) { exchange::PollLive(client_, 1, values_, stop); });
    }
    void Stop() {
        // The poller keeps cycling until its token is stopped, so the stop must come before the
        // join or the join would wait forever.
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

    // Reads the poller sent, in order.
    std::vector<sim::LogEntry> Reads() const {
        std::vector<sim::LogEntry> out;
        for (const sim::LogEntry& e : sim_->RequestLog())
            if (e.function == 3) out.push_back(e);
        return out;
    }

    std::unique_ptr<sim::SimServer> sim_;
    device::ModbusClient client_;
    LiveValues values_;
    std::jthread thread_;
};

TEST_F(LivePollerTest, ReadsTheFiveBlocksInOrderAndDecodesThem) {
    Start();
    // Ten answered reads means at least two full cycles of the five blocks.
    ASSERT_TRUE(WaitFor([&] { return values_.readCount >= 10; }));
    Stop();

    EXPECT_EQ(values_.status, 0x00080001u);
    EXPECT_EQ(values_.pulseCount, 0x00010002u);
    EXPECT_EQ(values_.analogValue, -1);
    EXPECT_EQ(values_.supplyVoltage, 2410u);
    EXPECT_EQ(values_.digitalTemperature, -200);
    EXPECT_EQ(values_.humidity, 500u);
    EXPECT_EQ(values_.pressure, 100000);
    EXPECT_EQ(values_.mode, 8u);
    EXPECT_EQ(values_.digitalSensor, 4u);
    EXPECT_EQ(values_.remoteLock, -1);
    EXPECT_EQ(values_.thresholdHigh, 1000);
    EXPECT_EQ(values_.thresholdLow, -1000);
    EXPECT_EQ(values_.pulseCapture, 2u);

    const auto reads = Reads();
    ASSERT_GE(reads.size(), 10u);
    for (size_t i = 0; i < reads.size(); ++i) {
        // The log must walk the five blocks in table order and wrap around: read 7 is block 7 % 5
        // = 2.
        const device::LiveBlock& b = device::kLiveBlocks[i % 5];
        EXPECT_EQ(reads[i].reg, b.start) << i;
        EXPECT_EQ(reads[i].value, b.count) << i;
    }
    // With no faults every read is answered, so readCount equals the log length; both are stable
    // because Stop joined the thread.
    EXPECT_EQ(values_.readCount, reads.size()) << "every answered block counted";
}

// Blocks C and E never answered: their fields keep what they held, the other
// three blocks count three per cycle.
TEST_F(LivePollerTest, DeviceAnsweringSomeBlocksOnly) {
    sim::Faults f;
    f.silentBlocks = {11, 103};
    sim_->SetFaults(f);
    // Non-zero marks on the fields of the silent blocks show the poller leaves those fields
    // untouched.
    values_.humidity = 77;
    values_.pressure = 78;
    values_.digitalTemperature = 79;
    values_.remoteLock = 80;
    values_.thresholdHigh = 81;
    values_.thresholdLow = 82;
    values_.pulseCapture = 83;
    Start();
    // Each cycle starts with the read of register 2, so three such reads mean at least two
    // complete cycles.
    ASSERT_TRUE(WaitFor([&] {
        int cycles = 0;
        for (const auto& e : Reads()) cycles += e.reg == 2;
        return cycles >= 3;
    }));
    Stop();

    const auto reads = Reads();
    uint32_t answered = 0, cycles = 0;
    for (const auto& e : reads) {
        cycles += e.reg == 2;
        const bool silent = e.reg == 11 || e.reg == 103;
        EXPECT_EQ(e.answered, !silent) << e.reg;
        answered += e.answered;
    }
    EXPECT_EQ(values_.readCount, answered);
    // The last cycle may be cut short by the stop, so only complete cycles add a full three: with
    // 3 cycles, readCount lies in 6..9.
    EXPECT_GE(values_.readCount, 3 * (cycles - 1));
    EXPECT_LE(values_.readCount, 3 * cycles);
    EXPECT_EQ(values_.status, 0x00080001u);
    EXPECT_EQ(values_.mode, 8u);
    EXPECT_EQ(values_.supplyVoltage, 2410u);
    EXPECT_EQ(values_.humidity, 77u);
    EXPECT_EQ(values_.pressure, 78);
    EXPECT_EQ(values_.digitalTemperature, 79);
    EXPECT_EQ(values_.remoteLock, 80);
    EXPECT_EQ(values_.thresholdHigh, 81);
    EXPECT_EQ(values_.thresholdLow, 82);
    EXPECT_EQ(values_.pulseCapture, 83u);
    EXPECT_EQ(values_.knownBlocks,
              device::kStatusBlock | device::kMeasureBlock | device::kModeBlock);
    // With only silent blocks failing, every block that ever answered also answered last time, so
    // fresh equals known.
    EXPECT_EQ(values_.freshBlocks, values_.knownBlocks.load());
}

// A block whose read fails stays known (its last answer) but is no longer
// fresh, until it answers again; the read serial counts answers only.
TEST_F(LivePollerTest, AFailedBlockIsKnownButNotFresh) {
    Start();
    // Waits until every block is fresh first, so the fault below is what removes the measure
    // block.
    ASSERT_TRUE(WaitFor([&] { return values_.freshBlocks == device::kAllLiveBlocks; }));
    sim::Faults f;
    f.badFrameBlocks = {4};
    sim_->SetFaults(f);
    // Taken after the fault; the other blocks keep answering, so the serial still rises while the
    // measure block fails.
    const uint32_t serial = values_.readSerial;
    ASSERT_TRUE(WaitFor(
        [&] { return values_.freshBlocks == (device::kAllLiveBlocks & ~device::kMeasureBlock); }));
    EXPECT_EQ(values_.knownBlocks, device::kAllLiveBlocks);
    EXPECT_GT(values_.readSerial, serial);
    sim_->ClearFaults();
    // Once the fault is cleared the block answers again and becomes fresh.
    ASSERT_TRUE(WaitFor([&] { return values_.freshBlocks == device::kAllLiveBlocks; }));
}

// An answer with fewer bytes than asked is a failed read, not a partial record.
TEST_F(LivePollerTest, ShortAnswersChangeNothing) {
    sim::Faults f;
    f.shortReadBytes = 2;
    sim_->SetFaults(f);
    values_.supplyVoltage = 5;
    values_.pressure = 6;
    Start();
    // Ten requests sent means every block was asked at least twice and got a short answer each
    // time.
    ASSERT_TRUE(WaitFor([&] { return Reads().size() >= 10; }));
    Stop();
    EXPECT_EQ(values_.readCount, 0u);
    EXPECT_EQ(values_.knownBlocks, 0u);
    EXPECT_EQ(values_.supplyVoltage, 5u);
    EXPECT_EQ(values_.pressure, 6);
    // status was never written, so it keeps the zero the values start with.
    EXPECT_EQ(values_.status, 0u);
}

// A stop while a block is in flight: that block is still stored and counted
// with the rest of its cycle, and the thread ends before the next request.
TEST_F(LivePollerTest, EndsBeforeTheNextRequestAfterAStop) {
    // One pass per block: the stop is raised while that block's request is in flight.
    for (size_t stopAt = 0; stopAt < device::kLiveBlocks.size(); ++stopAt) {
        SCOPED_TRACE(stopAt);
        const uint16_t reg = device::kLiveBlocks[stopAt].start;
        sim_->ClearLog();
        // Resets the fields, so the check on the next block's first field sees zero.
        values_.ClearValues();
        // Called on the poller thread just before the request leaves (TCP frame:
        // 6 header bytes, unit, function, register).
        std::stop_source stop;
        client_.SetTrace([&stop, reg](bool sent, const uint8_t* frame, size_t size) {
            // The size is checked before byte 9 is read; byte 7 is the function and bytes 8 and 9
            // are the big-endian start register.
            if (sent && size >= 10 && frame[7] == 3 && (frame[8] << 8 | frame[9]) == reg)
                stop.request_stop();
        });
        std::atomic<bool> ended{false};
        std::thread t([&] {
            exchange::PollLive(client_, 1, values_, stop.get_token());
            ended = true;
        });
        // True only if the poller ended on its own after the stop raised inside the trace hook.
        const bool endedAlone = WaitFor([&] { return ended.load(); });
        // Stops it anyway, so the join cannot hang if the hook did not fire.
        stop.request_stop();
        t.join();
        client_.SetTrace(nullptr);
        ASSERT_TRUE(endedAlone);

        const auto reads = Reads();
        // The in-flight block is the last request: nothing is sent after the stop.
        ASSERT_EQ(reads.size(), stopAt + 1);
        for (size_t i = 0; i < reads.size(); ++i)
            EXPECT_EQ(reads[i].reg, device::kLiveBlocks[i].start);
        EXPECT_EQ(values_.readCount, stopAt + 1);
        // The block in flight was stored: its first field is set.
        const int64_t stored[] = {values_.status, values_.pulseCount, values_.digitalTemperature,
                                  values_.mode, values_.remoteLock};
        EXPECT_NE(stored[stopAt], 0);
        if (stopAt + 1 < device::kLiveBlocks.size()) {
            // The next block was never requested, so its first field keeps the zero it was cleared
            // to.
            EXPECT_EQ(stored[stopAt + 1], 0);
        }
    }
}

TEST_F(LivePollerTest, StoppedBeforeItBeganReadsNothing) {
    // PollLive resets the counter on entry even when the token is already stopped, so 9 must
    // become 0.
    values_.readCount = 9;
    std::stop_source stop;
    stop.request_stop();
    exchange::PollLive(client_, 1, values_, stop.get_token());
    EXPECT_TRUE(Reads().empty());
    EXPECT_EQ(values_.readCount, 0u);
}

}  // namespace
