// The sequences run by the blocking driver against the simulator give what
// the device functions they replace give: the same requests on the wire, in
// the same order, and the same result. Each row runs the old function and
// the sequence side by side, each against a simulator of its own set up alike.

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
};

class LiveCycleVsPoller : public testing::TestWithParam<LiveRow> {};

TEST_P(LiveCycleVsPoller, SameValuesAndTraffic) {
    const LiveRow& row = GetParam();
    const auto setUp = [&](sim::SimServer& s) {
        testing_support::SetLiveRegisters(s);
        if (row.setUp) row.setUp(s);
    };
    // One cycle's requests: a block not answered takes all its tries.
    size_t answered = 0;
    size_t requests = 0;
    for (Outcome o : row.outcomes) {
        answered += o == Outcome::Answered;
        requests +=
            o == Outcome::NoAnswer || o == Outcome::BadFrame ? 1 + device::kLiveReadRetries : 1;
    }
    device::LiveValues polled, cycled;
    std::array<Outcome, 5> outcomes{};
    std::string before, after;
    ASSERT_TRUE(SideBySide(
        setUp,
        [&](Rig& rig) {
            // One cycle of the poller: stopped once the device saw that cycle.
            polled.running = 1;
            std::thread poller([&] { device::LivePoller(rig.client, 1, polled); });
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (rig.sim->RequestLog().size() < requests &&
                   std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            polled.running = 0;
            poller.join();
        },
        [&](Rig& rig) {
            exchange::LiveCycle cycle(1, {.endAtUnread = false});
            exchange::RunBlocking(rig.client, cycle);
            outcomes = cycle.Outcomes();
            cycle.ApplyTo(cycled);
        },
        before, after));
    EXPECT_EQ(outcomes, row.outcomes);
    EXPECT_EQ(testing_support::WrongFields(cycled, polled), 0);
    EXPECT_EQ(cycled.readCount.load(), answered);
    // The poller may have begun its next cycle before it saw the stop.
    EXPECT_EQ(before.substr(0, after.size()), after);
}

constexpr auto A = Outcome::Answered;
constexpr auto N = Outcome::NoAnswer;
constexpr auto B = Outcome::BadFrame;
constexpr auto E = Outcome::Exception;

INSTANTIATE_TEST_SUITE_P(
    Rows, LiveCycleVsPoller,
    testing::Values(
        LiveRow{"AllRead", nullptr, {A, A, A, A, A}},
        LiveRow{"SilentBlock",
                [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.silentBlocks = {11}; }); },
                {A, A, N, A, A}},
        LiveRow{
            "RefusedBlock",
            [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.refusedReads = {100}; }); },
            {A, A, A, E, A}},
        LiveRow{"ShortAnswers",
                [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.shortReadBytes = 2; }); },
                {B, B, B, B, B}}),
    [](const testing::TestParamInfo<LiveRow>& info) { return std::string(info.param.name); });

// The gateway's rule: the cycle ends at the first block not read, a bad frame
// like silence, and nothing of an unread block reaches the values.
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
              tries}}) {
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
    device::Identity old, now;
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

struct CommandRow {
    const char* name;
    std::function<void(sim::SimServer&)> setUp;
    device::PasswordRegisters password;
    uint16_t code;
    device::CommandResult direct;  // what device::DirectCommand says
    CommandResult result;
};

class GuardedCommandVsDirectCommand : public testing::TestWithParam<CommandRow> {};

// Strict and with the probe, the sequence is the panel's direct command.
TEST_P(GuardedCommandVsDirectCommand, SameOutcomeAndTraffic) {
    const CommandRow& row = GetParam();
    device::CommandResult direct = device::CommandResult::Cancelled;
    CommandResult result = CommandResult::Cancelled;
    std::string before, after;
    ASSERT_TRUE(SideBySide(
        row.setUp,
        [&](Rig& rig) { direct = device::DirectCommand(rig.client, 1, row.password, row.code); },
        [&](Rig& rig) {
            exchange::GuardedCommand command(1, row.password, row.code,
                                             {.strict = true, .probe = true});
            exchange::RunBlocking(rig.client, command);
            result = command.Result();
        },
        before, after));
    EXPECT_EQ(direct, row.direct);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GuardedCommandVsDirectCommand,
    testing::Values(
        CommandRow{"LoadOn", nullptr, kRight, device::kCmdLoadOn, device::CommandResult::Done,
                   CommandResult::Done},
        CommandRow{"Restart", nullptr, kRight, device::kCmdRestart, device::CommandResult::Done,
                   CommandResult::Done},
        CommandRow{"WrongPassword", nullptr, kWrong, device::kCmdLoadOff,
                   device::CommandResult::Denied, CommandResult::Denied},
        CommandRow{"RemoteLocked", RemoteLocked, kRight, device::kCmdLoadOn,
                   device::CommandResult::Refused, CommandResult::Locked},
        CommandRow{
            "PasswordRegisterRefused",
            [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.refusedRegisters = {53}; }); },
            kRight, device::kCmdLoadOn, device::CommandResult::Refused, CommandResult::Failed},
        CommandRow{
            "CommandUnanswered",
            [](sim::SimServer& s) { Faulty(s, [](sim::Faults& f) { f.silentWrites = {50}; }); },
            kRight, device::kCmdLoadOn, device::CommandResult::NoAnswer, CommandResult::NoAnswer},
        CommandRow{"SilentUnit", Powerless, kRight, device::kCmdLoadOn,
                   device::CommandResult::NoAnswer, CommandResult::NoAnswer}),
    [](const testing::TestParamInfo<CommandRow>& info) { return std::string(info.param.name); });

struct AccessRow {
    const char* name;
    std::function<void(sim::SimServer&)> setUp;
    device::PasswordRegisters password;
    device::AccessResult access;  // device::GuardedAccess with the command as its work
    CommandResult result;
};

class GuardedCommandVsGuardedAccess : public testing::TestWithParam<AccessRow> {};

// Lenient and with the probe, the sequence is the guarded access around one
// command, and tells a lock apart from a refused password.
TEST_P(GuardedCommandVsGuardedAccess, SameOutcomeAndTraffic) {
    const AccessRow& row = GetParam();
    device::AccessResult access = device::AccessResult::Cancelled;
    CommandResult result = CommandResult::Cancelled;
    bool probeTaken = false;
    std::string before, after;
    ASSERT_TRUE(SideBySide(
        row.setUp,
        [&](Rig& rig) {
            access =
                device::GuardedAccess(rig.client, 1, row.password, [&](device::GuardedSession&) {
                    return device::WriteCommand(rig.client, 1, device::kCmdLoadOn,
                                                device::kCommandTimeoutMs,
                                                device::kCommandRetries) == 1;
                });
        },
        [&](Rig& rig) {
            exchange::GuardedCommand command(1, row.password, device::kCmdLoadOn,
                                             {.strict = false, .probe = true});
            exchange::RunBlocking(rig.client, command);
            result = command.Result();
            probeTaken = command.ProbeTaken();
        },
        before, after));
    EXPECT_EQ(access, row.access);
    EXPECT_EQ(result, row.result);
    // The work's failure, whatever its cause, once the probe got in.
    EXPECT_EQ(probeTaken, row.access == device::AccessResult::Done ||
                              row.access == device::AccessResult::Failed);
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GuardedCommandVsGuardedAccess,
    testing::Values(AccessRow{"Done", nullptr, kRight, device::AccessResult::Done,
                              CommandResult::Done},
                    AccessRow{"WrongPassword", nullptr, kWrong, device::AccessResult::Denied,
                              CommandResult::Denied},
                    AccessRow{"RemoteLocked", RemoteLocked, kRight, device::AccessResult::Failed,
                              CommandResult::Locked},
                    // Lenient: the other password registers are still written.
                    AccessRow{"PasswordRegisterRefused",
                              [](sim::SimServer& s) {
                                  Faulty(s, [](sim::Faults& f) { f.refusedRegisters = {53}; });
                              },
                              kRight, device::AccessResult::Denied, CommandResult::Denied},
                    AccessRow{"ProbeUnanswered",
                              [](sim::SimServer& s) {
                                  Faulty(s, [](sim::Faults& f) { f.silentWrites = {50}; });
                              },
                              kRight, device::AccessResult::NoAnswer, CommandResult::NoAnswer}),
    [](const testing::TestParamInfo<AccessRow>& info) { return std::string(info.param.name); });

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

}  // namespace
