// A device that answers later than our time-out, on RTU and ASCII: reads of two
// blocks of the same size alternate, so a late answer taken for the next
// request would hand one block's values to the other's read. Such a read may
// fail, but it must never return the other block. A device that answers in
// time reads correctly every time, also right after a late phase.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "device/live_poller.h"
#include "device/modbus_client.h"
#include "device/serial_link.h"
#include "exchange/live_poll.h"
#include "tests/device/client_sim_rig.h"
#include "tests/device/core_test_support.h"
#include "tests/device/live_fields.h"

namespace {

using clienttest::StartSimRig;
using testing_support::WrongFields;

constexpr uint32_t kTimeoutMs = 300;
constexpr uint32_t kRetries = 1;
// A late read costs two time-outs and two quiet waits of about the delay;
// three of them give two changes of block per delay.
constexpr int kLateReads = 3;
constexpr int kInTimeReads = 4;

struct Block {
    uint16_t first;
    std::array<uint16_t, 4> values;
};
// Two 4-register blocks whose contents differ everywhere.
constexpr Block kBlocks[2] = {{4, {0x1111, 0x2222, 0x3333, 0x4444}},
                              {11, {0x5555, 0x6666, 0x7777, 0x0888}}};

struct Row {
    int delayMs;
    bool inTime;  // answered within the time-out: every read must succeed
};

class ClientLateSerial : public testing::TestWithParam<sim::Transport> {};

TEST_P(ClientLateSerial, LateAnswerNeverTakenForTheOtherBlock) {
    auto rig = StartSimRig(GetParam());
    ASSERT_TRUE(rig->server) << "simulator did not start";
    ASSERT_TRUE(rig->openResult.Ok()) << device::ErrorText(rig->openResult);
    for (const Block& b : kBlocks)
        for (uint16_t i = 0; i < 4; ++i) rig->server->SetRegister(b.first + i, b.values[i]);

    int wrongTotal = 0;
    // Late: just past the time-out, and just inside the quiet time-out after it.
    for (const Row row :
         {Row{0, true}, Row{350, false}, Row{100, true}, Row{550, false}, Row{0, true}}) {
        SCOPED_TRACE(testing::Message() << "delay " << row.delayMs << " ms");
        sim::Faults faults;
        faults.delayMs = row.delayMs;
        rig->server->SetFaults(faults);
        int ok = 0;
        int wrong = 0;
        const int reads = row.inTime ? kInTimeReads : kLateReads;
        for (int n = 0; n < reads; ++n) {
            const Block& want = kBlocks[n % 2];
            const Block& other = kBlocks[1 - n % 2];
            uint8_t buf[8] = {};
            const device::Result rc =
                rig->client.ReadRegisters(1, want.first, 4, buf, sizeof buf, kTimeoutMs, kRetries);
            if (!rc.Ok()) {
                EXPECT_FALSE(row.inTime) << "read " << n << ": " << device::ErrorText(rc);
                continue;
            }
            ASSERT_EQ(rc, device::Result::Read(8));
            std::array<uint16_t, 4> got{};
            for (size_t i = 0; i < 4; ++i)
                got[i] = static_cast<uint16_t>(buf[2 * i] << 8 | buf[2 * i + 1]);
            if (got == other.values)
                ++wrong;
            else if (got == want.values)
                ++ok;
            else
                ADD_FAILURE() << "read " << n << ": values of neither block";
        }
        wrongTotal += wrong;
        EXPECT_EQ(wrong, 0) << "reads that returned the other block";
        if (row.inTime) {
            EXPECT_EQ(ok, reads);
        }
    }
    RecordProperty("wrong_reads", wrongTotal);
}

// After a failed try every byte that arrives pushes the quiet wait on, but a
// line that keeps talking holds the next request back only until the late
// answers' window after that try's deadline has passed, not for as long as
// the talking lasts.
TEST_P(ClientLateSerial, TalkingLineHoldsTheNextRequestBackForABoundedTime) {
    using Clock = std::chrono::steady_clock;
    constexpr uint32_t kShortTimeoutMs = 200;
    constexpr auto kTalkFor = std::chrono::seconds(10);
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr) << "socat pty pair";
    const int fd = ::open(pty->ServerPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    device::ModbusClient client;
    ASSERT_TRUE(clienttest::OpenSerialFor(client, pty->ClientPath(), GetParam()).Ok());

    // Writes noise every 10 ms and notes when each request starts to arrive.
    std::atomic<bool> stop{false};
    std::vector<Clock::time_point> requests;
    std::thread talker([&] {
        const auto end = Clock::now() + kTalkFor;
        Clock::time_point lastInput{};
        while (!stop && Clock::now() < end) {
            const uint8_t noise = 'U';  // no ':' and no frame libmodbus accepts
            if (::write(fd, &noise, 1) != 1) break;
            uint8_t in[64];
            const ssize_t n = ::read(fd, in, sizeof in);
            if (n > 0) {
                const auto now = Clock::now();
                if (now - lastInput > std::chrono::milliseconds(100)) requests.push_back(now);
                lastInput = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    uint8_t buf[4];
    const auto start = Clock::now();
    const device::Result first = client.ReadRegisters(1, 0, 2, buf, sizeof buf, kShortTimeoutMs, 0);
    const device::Result second =
        client.ReadRegisters(1, 0, 2, buf, sizeof buf, kShortTimeoutMs, 0);
    const auto took = Clock::now() - start;
    stop = true;
    talker.join();
    client.Close();
    ::close(fd);

    EXPECT_FALSE(first.Ok()) << first;
    EXPECT_FALSE(second.Ok()) << second;
    EXPECT_LT(took, kTalkFor / 2) << "the talking line held the request back";
    ASSERT_EQ(requests.size(), 2u);
    // One quiet time-out alone would have let it go 2 time-outs after the first.
    EXPECT_GE(requests[1] - requests[0],
              device::kLateAnswerWindow + std::chrono::milliseconds(kShortTimeoutMs - 50));
}

// The live poller against a device that stalls on one block and then answers
// the requests queued behind it, or answers one request 1.9 s late and loses
// those that came meanwhile: no field ever shows another block's registers,
// and the values come again after each stall.
TEST_P(ClientLateSerial, PollerNeverShowsAnotherBlocksValuesWhenTheDeviceStalls) {
    using Clock = std::chrono::steady_clock;
    auto rig = StartSimRig(GetParam());
    ASSERT_TRUE(rig->server) << "simulator did not start";
    ASSERT_TRUE(rig->openResult.Ok()) << device::ErrorText(rig->openResult);
    testing_support::SetLiveRegisters(*rig->server);
    device::LiveValues want;
    testing_support::ExpectedLiveValues(want);
    device::LiveValues values;
    std::jthread poller(
        [&](std::stop_token stop) { exchange::PollLive(rig->client, 1, values, stop); });
    const bool settled = testing_support::WaitFor([&] { return WrongFields(values, want) == 0; });
    EXPECT_TRUE(settled);

    struct Stall {
        uint16_t block;
        int ms;
        bool single;  // the late answer comes alone
    };
    int wrongSamples = 0;
    for (const Stall& stall :
         {Stall{4, 1500, false}, Stall{11, 2000, false}, Stall{103, 1000, false},
          Stall{11, 1900, true}, Stall{4, 1900, true}}) {
        if (!settled) break;
        SCOPED_TRACE(testing::Message() << "block " << stall.block << " " << stall.ms << " ms"
                                        << (stall.single ? " alone" : " with its queue"));
        sim::Faults faults;
        faults.stallBlock = stall.block;
        faults.stallMs = stall.ms;
        faults.stallDropsQueued = stall.single;
        rig->server->SetFaults(faults);
        const auto start = Clock::now();
        uint32_t readsAfterStall = 0;
        while (Clock::now() - start < std::chrono::seconds(5)) {
            if (WrongFields(values, want) != 0) ++wrongSamples;
            if (Clock::now() - start > std::chrono::milliseconds(stall.ms + 2500))
                readsAfterStall += values.readCount.exchange(0);
            else
                values.readCount = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GT(readsAfterStall, 0u) << "no values came after the stall";
    }
    poller.request_stop();
    poller.join();
    EXPECT_EQ(wrongSamples, 0) << "samples with a field of another block";
}

// A caller that gives up while the line's quiet wait holds its retry back gets
// Cancelled without the retry going out: the late answer that arrived during
// the wait is what sets the flag here, so the moment is the same every run.
TEST_P(ClientLateSerial, CancelDuringTheQuietWaitSendsNoMoreRequests) {
    auto rig = StartSimRig(GetParam());
    ASSERT_TRUE(rig->server) << "simulator did not start";
    ASSERT_TRUE(rig->openResult.Ok()) << device::ErrorText(rig->openResult);
    sim::Faults faults;
    faults.delayMs = 400;  // after the try's deadline, inside the quiet wait
    rig->server->SetFaults(faults);
    device::CancelFlag cancel{false};
    // Dropped input is traced when the wait ends, before the next request.
    rig->client.SetTrace([&](bool sent, const uint8_t*, size_t) {
        if (!sent) cancel = true;
    });
    uint8_t buf[4];
    const device::Result rc =
        rig->client.ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 2, &cancel);
    EXPECT_EQ(rc, device::Status::Cancelled) << device::ErrorText(rc);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kTimeoutMs));
    EXPECT_EQ(rig->server->RequestLog().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Serial, ClientLateSerial,
                         testing::Values(sim::Transport::Rtu, sim::Transport::Ascii),
                         [](const auto& info) { return clienttest::TransportName(info.param); });

}  // namespace
