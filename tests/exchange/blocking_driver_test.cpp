// The sequences run by the blocking driver against the simulator give what
// the device functions they replace give: the same requests on the wire, in
// the same order, and the same result. Each row runs the old function and
// the sequence side by side, each against a simulator of its own set up alike;
// where the old function is gone, against the traffic it was recorded with.

#include "exchange/blocking_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/command_protocol.h"
#include "device/identify.h"
#include "device/live_poller.h"
#include "exchange/guarded_command.h"
#include "exchange/identify_exchange.h"
#include "exchange/live_cycle.h"
#include "sim/sim_server.h"
#include "tests/device/cancel_after.h"
#include "tests/device/live_fields.h"

namespace {

using exchange::CommandResult;
using exchange::GuardedCommandOptions;
using exchange::Outcome;

struct Rig {
    std::unique_ptr<sim::SimServer> sim;
    device::ModbusClient client;

    explicit Rig(const std::function<void(sim::SimServer&)>& setUp) {
        sim::SimConfig cfg;
        cfg.animate = false;
        sim = sim::SimServer::StartTcp(cfg);
        if (!sim) return;
        if (setUp) setUp(*sim);
        client.OpenTcp("127.0.0.1", sim->Port());
    }
    ~Rig() {
        client.Close();
        if (sim) sim->Stop();
    }
};

std::string Traffic(const sim::SimUnit& sim) {
    std::string out;
    for (const sim::LogEntry& e : sim.RequestLog()) {
        out += std::to_string(e.function) + ":" + std::to_string(e.reg) + "=" +
               std::to_string(e.value) +
               (e.answered    ? ""
                : e.exception ? "!"
                              : "?") +
               (e.exception ? std::to_string(e.exception) : "") + " ";
    }
    return out;
}

// Runs `before` and `after` at once, each on its own rig set up by `setUp`;
// true when both rigs started. The results stay in the callers' captures.
bool SideBySide(const std::function<void(sim::SimServer&)>& setUp,
                const std::function<void(Rig&)>& before, const std::function<void(Rig&)>& after,
                std::string& trafficBefore, std::string& trafficAfter) {
    Rig a(setUp), b(setUp);
    if (!a.sim || !b.sim) return false;
    std::thread old([&] { before(a); });
    after(b);
    old.join();
    trafficBefore = Traffic(*a.sim);
    trafficAfter = Traffic(*b.sim);
    return true;
}

const device::PasswordRegisters kRight = *device::EncodePassword(u"pakto");
const device::PasswordRegisters kWrong = *device::EncodePassword(u"other");

void Powerless(sim::SimServer& s) {
    s.SetPowered(false);
}
void RemoteLocked(sim::SimServer& s) {
    s.SetRegister(103, 1);
}
sim::Faults MakeFaults(const std::function<void(sim::Faults&)>& edit) {
    sim::Faults f;
    edit(f);
    return f;
}
void Faulty(sim::SimServer& s, const std::function<void(sim::Faults&)>& edit) {
    s.SetFaults(MakeFaults(edit));
}

// ---- live cycle ------------------------------------------------------------

struct LiveRow {
    const char* name;
    std::function<void(sim::SimServer&)> setUp;
    std::array<Outcome, 5> outcomes;
    std::string traffic;  // as the former poller's cycle sent it
};

// The fields of the blocks read, as the registers set by SetLiveRegisters give them.
void ExpectedReadBlocks(const std::array<Outcome, 5>& outcomes, device::LiveValues& want) {
    uint8_t bytes[device::kLiveBufferSize];
    for (size_t i = 0; i < device::kLiveBlocks.size(); ++i) {
        if (outcomes[i] != Outcome::Answered) continue;
        for (uint16_t r = 0; r < device::kLiveBlocks[i].count; ++r) {
            const uint16_t v = testing_support::LiveRegisterValue(device::kLiveBlocks[i].start + r);
            bytes[2 * r] = static_cast<uint8_t>(v >> 8);
            bytes[2 * r + 1] = static_cast<uint8_t>(v);
        }
        device::DecodeLiveBlock(i, bytes, want);
    }
}

class LiveCycleTraffic : public testing::TestWithParam<LiveRow> {};

// Every block asked (the panel's poller): the requests of the former poller's
// cycle, and only the blocks read reach the values.
TEST_P(LiveCycleTraffic, SameValuesAndTrafficAsThePoller) {
    const LiveRow& row = GetParam();
    Rig rig([&](sim::SimServer& s) {
        testing_support::SetLiveRegisters(s);
        if (row.setUp) row.setUp(s);
    });
    ASSERT_NE(rig.sim, nullptr);
    exchange::LiveCycle cycle(1, {.endAtUnread = false});
    exchange::RunBlocking(rig.client, cycle);
    device::LiveValues cycled;
    cycle.PublishTo(cycled);
    size_t answered = 0;
    for (Outcome o : row.outcomes) answered += o == Outcome::Answered;
    EXPECT_EQ(cycle.Outcomes(), row.outcomes);
    device::LiveValues want;
    ExpectedReadBlocks(row.outcomes, want);
    EXPECT_EQ(testing_support::WrongFields(cycled, want), 0);
    EXPECT_EQ(cycled.readCount.load(), answered);
    uint32_t read = 0;
    for (size_t i = 0; i < 5; ++i) read |= row.outcomes[i] == Outcome::Answered ? 1u << i : 0;
    EXPECT_EQ(cycled.knownBlocks.load(), read);
    EXPECT_EQ(Traffic(*rig.sim), row.traffic);
}

constexpr auto A = Outcome::Answered;
constexpr auto N = Outcome::NoAnswer;
constexpr auto B = Outcome::BadFrame;
constexpr auto E = Outcome::Exception;

INSTANTIATE_TEST_SUITE_P(
    Rows, LiveCycleTraffic,
    testing::Values(
        LiveRow{"AllRead", nullptr, {A, A, A, A, A}, "3:2=2 3:4=4 3:11=4 3:100=2 3:103=4 "},
        LiveRow{"SilentBlock",
                [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.silentBlocks = {11}; }); },
                {A, A, N, A, A},
                "3:2=2 3:4=4 3:11=4? 3:11=4? 3:11=4? 3:100=2 3:103=4 "},
        LiveRow{
            "RefusedBlock",
            [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.refusedReads = {100}; }); },
            {A, A, A, E, A},
            "3:2=2 3:4=4 3:11=4 3:100=2!2 3:103=4 "},
        LiveRow{"ShortAnswers",
                [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.shortReadBytes = 2; }); },
                {B, B, B, B, B},
                "3:2=2 3:2=2 3:2=2 3:4=4 3:4=4 3:4=4 3:11=4 3:11=4 3:11=4 3:100=2 3:100=2 "
                "3:100=2 3:103=4 3:103=4 3:103=4 "}),
    [](const testing::TestParamInfo<LiveRow>& info) { return std::string(info.param.name); });

// The gateway's rule: the cycle ends at the first block left unanswered, a bad
// frame only leaves its block out, and nothing of an unread block reaches the
// values.
TEST(LiveCycle, EndsAtTheFirstUnreadBlockAndKeepsWhatItDidNotRead) {
    const size_t tries = 1 + device::kLiveReadRetries;
    struct Row {
        const char* name;
        sim::Faults faults;
        size_t read;
        size_t requests;
    };
    for (const Row& row :
         {Row{"silent third block", MakeFaults([](sim::Faults& f) { f.silentBlocks = {11}; }), 2,
              2 + tries},
          Row{"short answers", MakeFaults([](sim::Faults& f) { f.shortReadBytes = 2; }), 0,
              device::kLiveBlocks.size() * tries}}) {
        SCOPED_TRACE(row.name);
        Rig rig([&](sim::SimServer& s) {
            testing_support::SetLiveRegisters(s);
            s.SetFaults(row.faults);
        });
        ASSERT_NE(rig.sim, nullptr);
        exchange::LiveCycle cycle(1);
        exchange::RunBlocking(rig.client, cycle);
        EXPECT_EQ(cycle.ReadCount(), row.read);
        EXPECT_EQ(rig.sim->RequestLog().size(), row.requests);

        device::LiveValues values;
        values.digitalTemperature = -7;  // from an earlier cycle
        values.mode = 9;
        cycle.ApplyTo(values);
        device::LiveValues want;
        testing_support::ExpectedLiveValues(want);
        EXPECT_EQ(values.status.load(), row.read > 0 ? want.status.load() : 0u);
        EXPECT_EQ(values.pulseCount.load(), row.read > 1 ? want.pulseCount.load() : 0u);
        EXPECT_EQ(values.digitalTemperature.load(), -7);
        EXPECT_EQ(values.mode.load(), 9u);
        EXPECT_EQ(values.readCount.load(), row.read);
    }
}

// ---- identify --------------------------------------------------------------

struct IdentifyRow {
    const char* name;
    std::function<void(sim::SimServer&)> setUp;
    device::IdentifyStatus status;
};

class IdentifyVsDevice : public testing::TestWithParam<IdentifyRow> {};

TEST_P(IdentifyVsDevice, SameIdentityAndTraffic) {
    const IdentifyRow& row = GetParam();
    device::Identification old, now;
    std::string before, after;
    ASSERT_TRUE(SideBySide(
        row.setUp, [&](Rig& rig) { old = device::Identify(rig.client, 1); },
        [&](Rig& rig) {
            exchange::IdentifyExchange identify(1);
            exchange::RunBlocking(rig.client, identify);
            now = identify.Result();
        },
        before, after));
    EXPECT_EQ(now.status, row.status);
    EXPECT_EQ(old.status, row.status);
    EXPECT_EQ(now.deviceType, old.deviceType);
    EXPECT_EQ(now.firmware, old.firmware);
    EXPECT_EQ(now.result, old.result);
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IdentifyVsDevice,
    testing::Values(IdentifyRow{"Kr370", nullptr, device::IdentifyStatus::Identified},
                    IdentifyRow{"OtherType", [](sim::SimServer& s) { s.SetRegister(0, 5); },
                                device::IdentifyStatus::NotKr370},
                    IdentifyRow{"NoFirmware", [](sim::SimServer& s) { s.SetRegister(1, 0); },
                                device::IdentifyStatus::NoFirmware},
                    // Answered on the sixth request: the second read, after four silent tries.
                    IdentifyRow{"LateStart",
                                [](sim::SimServer& s) {
                                    Faulty(s, [](sim::Faults& f) { f.answerIdentFromTry = 6; });
                                },
                                device::IdentifyStatus::Identified},
                    IdentifyRow{"Refused",
                                [](sim::SimServer& s) {
                                    Faulty(s, [](sim::Faults& f) { f.refusedReads = {0}; });
                                },
                                device::IdentifyStatus::Exception},
                    IdentifyRow{"SilentUnit", Powerless, device::IdentifyStatus::NoAnswer}),
    [](const testing::TestParamInfo<IdentifyRow>& info) { return std::string(info.param.name); });

// ---- guarded command -------------------------------------------------------

// The traffic of each row is what the panel's former direct command and
// guarded access sent, recorded when they ran side by side with the sequence.
// "6:51=112" is a write of 112 to register 51, answered; "?" marks one not
// answered, "!N" one refused with exception N.
std::string Expected(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

// The eight password writes (the clearing for ""), all answered.
std::string Password(const std::string& chars) {
    std::string out;
    for (size_t i = 0; i < 8; ++i) {
        const int c = i < chars.size() ? chars[i] : 0;
        out += "6:" + std::to_string(51 + i) + "=" + std::to_string(c) + " ";
    }
    return out;
}

// The probe and the command, the command's answer marked.
std::string Command(uint16_t code, const char* mark = "") {
    return "6:50=0 6:50=" + std::to_string(code) + mark + " ";
}

std::string Repeat(const std::string& what, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += what;
    return out;
}

const size_t kTries = 1 + device::kPasswordRetries;

struct CommandRow {
    const char* name;
    std::function<void(sim::SimServer&)> setUp;
    device::PasswordRegisters password;
    uint16_t code;
    GuardedCommandOptions options;
    CommandResult result;
    std::string traffic;
};

class GuardedCommandTraffic : public testing::TestWithParam<CommandRow> {};

// Strict with the probe, the sequence is the panel's command; lenient with
// the probe, it is the guarded access around one command, which tells a lock
// apart from a refused password.
TEST_P(GuardedCommandTraffic, SameOutcomeAndTrafficAsBefore) {
    const CommandRow& row = GetParam();
    Rig rig(row.setUp);
    ASSERT_NE(rig.sim, nullptr);
    exchange::GuardedCommand command(1, row.password, row.code, row.options);
    exchange::RunBlocking(rig.client, command);
    EXPECT_EQ(command.Result(), row.result);
    EXPECT_EQ(Traffic(*rig.sim), row.traffic);
}

constexpr GuardedCommandOptions kStrict{.strict = true, .probe = true};
constexpr GuardedCommandOptions kLenient{.strict = false, .probe = true};

INSTANTIATE_TEST_SUITE_P(
    Rows, GuardedCommandTraffic,
    testing::Values(
        CommandRow{"LoadOn", nullptr, kRight, device::kCmdLoadOn, kStrict, CommandResult::Done,
                   Expected({Password("pakto"), Command(device::kCmdLoadOn), Password("")})},
        CommandRow{"Restart", nullptr, kRight, device::kCmdRestart, kStrict, CommandResult::Done,
                   Expected({Password("pakto"), Command(device::kCmdRestart), Password("")})},
        CommandRow{"WrongPassword", nullptr, kWrong, device::kCmdLoadOff, kStrict,
                   CommandResult::Denied, Expected({Password("other"), "6:50=0!1 ", Password("")})},
        CommandRow{"RemoteLocked", RemoteLocked, kRight, device::kCmdLoadOn, kStrict,
                   CommandResult::Locked,
                   Expected({Password("pakto"), Command(device::kCmdLoadOn, "!1"), Password("")})},
        CommandRow{
            "PasswordRegisterRefused",
            [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.refusedRegisters = {53}; }); },
            kRight, device::kCmdLoadOn, kStrict, CommandResult::Failed,
            Expected({"6:51=112 6:52=97 6:53=107!2 6:51=0 6:52=0 6:53=0!2 "})},
        CommandRow{
            "CommandUnanswered",
            [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.silentWrites = {50}; }); },
            kRight, device::kCmdLoadOn, kStrict, CommandResult::NoAnswer,
            Expected({Password("pakto"), Repeat("6:50=0? ", kTries), Password("")})},
        // A device without power logs nothing (see StrictSilentUnitCostsTwoWrites).
        CommandRow{"SilentUnit", Powerless, kRight, device::kCmdLoadOn, kStrict,
                   CommandResult::NoAnswer, ""},
        CommandRow{"LenientDone", nullptr, kRight, device::kCmdLoadOn, kLenient,
                   CommandResult::Done,
                   Expected({Password("pakto"), Command(device::kCmdLoadOn), Password("")})},
        CommandRow{"LenientWrongPassword", nullptr, kWrong, device::kCmdLoadOn, kLenient,
                   CommandResult::Denied, Expected({Password("other"), "6:50=0!1 ", Password("")})},
        CommandRow{"LenientRemoteLocked", RemoteLocked, kRight, device::kCmdLoadOn, kLenient,
                   CommandResult::Locked,
                   Expected({Password("pakto"), Command(device::kCmdLoadOn, "!1"), Password("")})},
        // Lenient: the other password registers are still written.
        CommandRow{
            "LenientPasswordRegisterRefused",
            [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.refusedRegisters = {53}; }); },
            kRight, device::kCmdLoadOn, kLenient, CommandResult::Denied,
            Expected({"6:51=112 6:52=97 6:53=107!2 6:54=116 6:55=111 6:56=0 6:57=0 6:58=0 ",
                      "6:50=0!1 ", "6:51=0 6:52=0 6:53=0!2 6:54=0 6:55=0 6:56=0 6:57=0 6:58=0 "})},
        CommandRow{
            "LenientProbeUnanswered",
            [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.silentWrites = {50}; }); },
            kRight, device::kCmdLoadOn, kLenient, CommandResult::NoAnswer,
            Expected({Password("pakto"), Repeat("6:50=0? ", kTries), Password("")})}),
    [](const testing::TestParamInfo<CommandRow>& info) { return std::string(info.param.name); });

// Strict with the probe (the gateway's relay command): a device that died
// costs one password write and one clearing write.
TEST(GuardedCommand, StrictSilentUnitCostsTwoWrites) {
    Rig rig([](sim::SimServer& s) {
        Faulty(s, [](sim::Faults& f) { f.silentWrites = {51, 52, 53, 54, 55, 56, 57, 58, 50}; });
    });
    ASSERT_NE(rig.sim, nullptr);
    exchange::GuardedCommand command(1, kRight, device::kCmdLoadOn);
    exchange::RunBlocking(rig.client, command);
    EXPECT_EQ(command.Result(), CommandResult::NoAnswer);
    EXPECT_FALSE(command.Cleared());
    // Each write with its tries: 1 + retries requests.
    const size_t tries = 1 + device::kPasswordRetries;
    EXPECT_EQ(rig.sim->RequestLog().size(), 2 * tries);
}

// A cancel after the password went in still clears it, one try per register,
// and sends nothing else; one before anything went out sends nothing at all.
TEST(GuardedCommand, CancelClearsWhatWasWritten) {
    // Slow answers, so that the cancel lands among the password writes.
    Rig rig([](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.delayMs = 20; }); });
    ASSERT_NE(rig.sim, nullptr);
    device::CancelFlag cancel{false};
    exchange::GuardedCommand command(1, kRight, device::kCmdLoadOn);
    {
        testing_support::CancelAfter after(*rig.sim, 3, cancel);
        exchange::RunBlocking(rig.client, command, &cancel);
        const std::vector<sim::LogEntry> rest = after.After(*rig.sim);
        EXPECT_FALSE(rest.empty());
        for (const sim::LogEntry& e : rest) {
            EXPECT_EQ(e.function, 6);
            EXPECT_NE(e.reg, device::kRegCommand);
        }
    }
    EXPECT_EQ(command.Result(), CommandResult::Cancelled);
    for (uint16_t r = 51; r <= 58; ++r) EXPECT_EQ(rig.sim->GetRegister(r), 0) << r;

    rig.sim->ClearLog();
    exchange::GuardedCommand never(1, kRight, device::kCmdLoadOn);
    exchange::RunBlocking(rig.client, never, &cancel);
    EXPECT_EQ(never.Result(), CommandResult::Cancelled);
    EXPECT_TRUE(rig.sim->RequestLog().empty());
}

// The bridge between the client's results and the sequences' outcomes: every
// result lands on its outcome with the exception code kept, and each outcome
// goes back to the result the client would have given for it.
TEST(ClientResultBridge, ResultsAndOutcomesMapBothWays) {
    using device::Result;
    using device::Status;
    struct {
        Result result;
        Outcome outcome;
        uint8_t exception;
    } const table[] = {
        {Result::Read(4), Outcome::Answered, 0},
        {Result{}, Outcome::Answered, 0},
        {Status::NoAnswer, Outcome::NoAnswer, 0},
        {Status::BadFrame, Outcome::BadFrame, 0},
        {Status::BufferTooSmall, Outcome::BadFrame, 0},
        {Result::DeviceException(2), Outcome::Exception, 2},
        {Result::DeviceException(255), Outcome::Exception, 255},
        {Status::LinkBroken, Outcome::LinkDown, 0},
        {Status::NotOpen, Outcome::LinkDown, 0},
        {Status::OpenFailed, Outcome::LinkDown, 0},
        {Status::Cancelled, Outcome::Cancelled, 0},
    };
    const uint8_t data[4] = {0, 22, 2, 3};
    for (const auto& row : table) {
        SCOPED_TRACE(row.result);
        const exchange::Reply reply = exchange::ReplyFromClientResult(row.result, data);
        EXPECT_EQ(reply.outcome, row.outcome);
        EXPECT_EQ(reply.exception, row.exception);
        EXPECT_EQ(reply.data.size(), row.outcome == Outcome::Answered ? 4u : 0u);
    }

    exchange::Request read;
    read.function = exchange::Function::ReadHolding;
    exchange::Request write;
    write.function = exchange::Function::WriteSingle;
    const auto back = [](const exchange::Request& request, Outcome outcome, uint8_t exception = 0,
                         std::span<const uint8_t> bytes = {}) {
        exchange::Reply reply;
        reply.outcome = outcome;
        reply.exception = exception;
        reply.data = bytes;
        return exchange::ClientResultFromReply(request, reply);
    };
    EXPECT_EQ(back(read, Outcome::Answered, 0, data), Result::Read(4));
    EXPECT_EQ(back(write, Outcome::Answered), Result{});
    EXPECT_EQ(back(read, Outcome::NoAnswer), Status::NoAnswer);
    EXPECT_EQ(back(read, Outcome::BadFrame), Status::BadFrame);
    EXPECT_EQ(back(write, Outcome::Exception, 3), Result::DeviceException(3));
    EXPECT_EQ(back(read, Outcome::LinkDown), Status::LinkBroken);
    EXPECT_EQ(back(read, Outcome::Cancelled), Status::Cancelled);
}

}  // namespace
