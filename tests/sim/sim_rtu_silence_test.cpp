// The silence an RTU device keeps before it answers, measured at the master's
// end of the line. Every bound here is a lower one, taken so that scheduling
// delays can only lengthen what is measured.

#include <gtest/gtest.h>

#include <chrono>

#include "device/modbus_frame.h"
#include "sim/paced_line.h"
#include "sim/sim_server.h"
#include "tests/sim/sim_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using simtest::RawTty;
using simtest::Units;

// A read of `count` registers from `reg`, CRC included.
std::vector<uint8_t> ReadRequest(uint8_t unit, uint8_t reg, uint8_t count) {
    std::vector<uint8_t> adu{unit, device::kFnReadHolding, 0, reg, 0, count};
    const uint16_t crc = device::ModbusCrc16(adu.data(), adu.size());
    adu.push_back(static_cast<uint8_t>(crc & 0xFF));
    adu.push_back(static_cast<uint8_t>(crc >> 8));
    return adu;
}

size_t AnswerSize(uint8_t count) {
    return 5 + 2 * size_t{count};
}

struct SilenceCase {
    const char* name;
    sim::SerialParams line;
    std::chrono::microseconds silence;  // 3.5 characters, 1.75 ms above 19200 baud
    bool severalUnits;                  // the multi-drop server frames requests itself
};

void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << c.name;
}

class SimRtuSilence : public ::testing::TestWithParam<SilenceCase> {};

// On a socat pair a request is in at the simulator as soon as it is written,
// so from the write to the first answer byte the line must be quiet for the
// whole silence.
TEST_P(SimRtuSilence, AnswerComesAfterTheSilence) {
    const SilenceCase& c = GetParam();
    auto pty = sim::PtyPair::Create();
    if (pty == nullptr) GTEST_SKIP() << "socat is not installed";
    auto server = sim::SimServer::StartSerial(c.severalUnits ? Units({1, 2}) : Units({1}),
                                              sim::Transport::Rtu, pty->ServerPath(), c.line);
    ASSERT_NE(server, nullptr);
    RawTty tty(pty->ClientPath());
    ASSERT_TRUE(tty.Ok());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<Clock::time_point> at;
        const auto sent = Clock::now();
        tty.Send(ReadRequest(1, 0, 2));
        const std::vector<uint8_t> answer = tty.ReadTimed(AnswerSize(2), 2000, at);
        ASSERT_EQ(answer.size(), AnswerSize(2));
        EXPECT_EQ(answer[4], 22);  // the device type: a real answer
        EXPECT_GE(Ms(at[0] - sent).count(), Ms(c.silence).count());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimRtuSilence,
    ::testing::Values(SilenceCase{"b9600_8N1", {9600, 'N', 1}, 3645us, false},
                      SilenceCase{"b19200_8E1", {19200, 'E', 1}, 2005us, true},
                      SilenceCase{"b1200_8E1", {1200, 'E', 1}, 32083us, false},
                      SilenceCase{"b1200_8N2_units", {1200, 'N', 2}, 32083us, true},
                      SilenceCase{"b38400_8N1", {38400, 'N', 1}, 1750us, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that answers its queue after a stall keeps the silence between its
// own answers too, as does a second unit answering after the first: on a line
// carrying bytes at 1200 baud the second answer cannot start before the first
// has left and the line has been quiet.
TEST(SimRtuSilencePaced, QueuedAnswerWaitsForThePreviousOneAndTheSilence) {
    const sim::SerialParams params{1200, 'E', 1};
    const auto charTime = sim::PacedLine::CharTime(1200, 8, 'E', 1);
    const auto silence = charTime * 7 / 2;
    constexpr int kStallMs = 100;
    constexpr uint8_t kCount = 2;
    for (uint8_t secondUnit : {1, 2}) {
        SCOPED_TRACE(secondUnit);
        auto line = sim::PacedLine::Create(charTime);
        ASSERT_NE(line, nullptr);
        auto server = sim::SimServer::StartSerial(secondUnit == 1 ? Units({1}) : Units({1, 2}),
                                                  sim::Transport::Rtu, line->ServerPath(), params);
        ASSERT_NE(server, nullptr);
        sim::Faults stall;
        stall.stallBlock = 2;
        stall.stallMs = kStallMs;
        server->SetFaults(stall);
        RawTty tty(line->ClientPath());
        ASSERT_TRUE(tty.Ok());

        std::vector<uint8_t> both = ReadRequest(1, 2, kCount);
        const std::vector<uint8_t> next = ReadRequest(secondUnit, 0, kCount);
        both.insert(both.end(), next.begin(), next.end());
        const auto sent = Clock::now();
        tty.Send(both);
        std::vector<Clock::time_point> at;
        const std::vector<uint8_t> answers = tty.ReadTimed(2 * AnswerSize(kCount), 3000, at);
        ASSERT_EQ(answers.size(), 2 * AnswerSize(kCount));
        EXPECT_EQ(answers[AnswerSize(kCount)], secondUnit);

        // The first request on the line, the stall, the first answer on the
        // line, the silence, then the second answer's first byte.
        const auto earliest = sent + 8 * charTime + std::chrono::milliseconds(kStallMs) +
                              static_cast<int>(AnswerSize(kCount)) * charTime + silence + charTime;
        EXPECT_GE(Ms(at[AnswerSize(kCount)] - sent).count(), Ms(earliest - sent).count());
        server->Stop();
    }
}

}  // namespace
