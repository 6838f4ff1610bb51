// The password-guarded sequences on the blocking driver against the
// simulator: the panel's and the CLI's command, and the guarded work of the
// parameters window.

#include "exchange/guarded_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/command_codes.h"
#include "device/modbus_client.h"
#include "exchange/blocking_driver.h"
#include "exchange/guarded_session.h"
#include "sim/sim_server.h"
#include "tests/device/cancel_after.h"
#include "tests/device/client_sim_rig.h"

namespace {

using device::kCmdLoadOff;
using device::kCmdLoadOn;
using device::kCmdRestart;
using exchange::AccessResult;
using exchange::CommandResult;
using exchange::GuardedSession;

struct Write {
    uint16_t reg, value;
    bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << "{" << w.reg << ", 0x" << std::hex << w.value << std::dec << "}";
}

// Register writes in the order the device saw them.
std::vector<Write> Writes(const sim::SimServer& sim) {
    std::vector<Write> out;
    for (const sim::LogEntry& e : sim.RequestLog())
        if (e.function == 6) out.push_back({e.reg, e.value});
    return out;
}

std::vector<Write> PasswordWrites(const std::u16string& chars) {
    std::vector<Write> out;
    for (uint16_t i = 0; i < 8; ++i)
        out.push_back({static_cast<uint16_t>(51 + i), i < chars.size() ? chars[i] : char16_t{0}});
    return out;
}

std::vector<Write> Concat(std::vector<std::vector<Write>> parts) {
    std::vector<Write> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The panel's and the CLI's command: strict, probed, done once cleared.
CommandResult Direct(device::ModbusClient& client, const device::PasswordRegisters& password,
                     uint16_t code, const device::CancelFlag* cancel = nullptr) {
    exchange::GuardedCommand command(1, password, code,
                                     {.strict = true, .probe = true, .clearingCounts = true});
    exchange::RunBlocking(client, command, cancel);
    return command.Result();
}

bool EnterWithoutProbe(device::ModbusClient& client, const device::PasswordRegisters& password,
                       bool strict) {
    exchange::PasswordEntry entry(1, password, strict, false);
    exchange::RunBlocking(client, entry);
    return entry.Result() == CommandResult::Done;
}

bool Clear(device::ModbusClient& client, bool strict) {
    exchange::PasswordClearing clearing(1, strict);
    exchange::RunBlocking(client, clearing);
    return clearing.Cleared();
}

CommandResult EnterWithProbe(device::ModbusClient& client,
                             const device::PasswordRegisters& password) {
    exchange::PasswordEntry entry(1, password, true, true);
    exchange::RunBlocking(client, entry);
    return entry.Result();
}

class CommandProtocol : public testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig cfg;
        cfg.animate = false;
        sim_ = sim::SimServer::StartTcp(cfg);
        ASSERT_NE(sim_, nullptr);
        ASSERT_TRUE(client_.OpenTcp("127.0.0.1", sim_->Port()).Ok());
    }

    void SetPassword(const std::u16string& text) { password_ = *device::EncodePassword(text); }

    // Registers 51..58 hold nothing.
    void ExpectPasswordCleared() {
        for (uint16_t r = 51; r <= 58; ++r) EXPECT_EQ(sim_->GetRegister(r), 0) << r;
    }

    std::unique_ptr<sim::SimServer> sim_;
    device::ModbusClient client_;
    device::PasswordRegisters password_ = *device::EncodePassword(u"pakto");
};

TEST_F(CommandProtocol, PasswordLayoutOnTheWire) {
    SetPassword(u"abc");
    EXPECT_TRUE(EnterWithoutProbe(client_, password_, true));
    EXPECT_EQ(Writes(*sim_), PasswordWrites(u"abc"));

    sim_->ClearLog();
    SetPassword(u"abcdefghijkl");
    EXPECT_TRUE(EnterWithoutProbe(client_, password_, false));
    EXPECT_EQ(Writes(*sim_), PasswordWrites(u"abcdefgh"));

    sim_->ClearLog();
    EXPECT_TRUE(Clear(client_, true));
    EXPECT_EQ(Writes(*sim_), PasswordWrites(u""));

    // Russian letters go as the device's single-byte codes.
    sim_->ClearLog();
    SetPassword(u"пароль12");
    EXPECT_TRUE(EnterWithoutProbe(client_, password_, true));
    EXPECT_EQ(Writes(*sim_), PasswordWrites(u"\u00EF\u00E0\u00F0\u00EE\u00EB\u00FC12"));
}

TEST_F(CommandProtocol, StrictWritesStopAtTheFirstRefusal) {
    sim::Faults f;
    f.refuseNthWrite = 3;
    sim_->SetFaults(f);
    EXPECT_FALSE(EnterWithoutProbe(client_, password_, true));
    EXPECT_EQ(Writes(*sim_).size(), 3u);

    // Not strict, all eight are written and the probe tells whether the
    // device took the password; with a register refused it did not.
    sim_->ClearLog();
    sim_->SetFaults(f);
    exchange::PasswordEntry lenient(1, password_, false, true);
    exchange::RunBlocking(client_, lenient);
    EXPECT_EQ(lenient.Result(), CommandResult::Denied);
    EXPECT_EQ(Writes(*sim_), Concat({PasswordWrites(u"pakto"), {{50, 0}}}));
}

TEST_F(CommandProtocol, ProbeAcceptsOnlyTheDevicePassword) {
    EXPECT_EQ(EnterWithProbe(client_, password_), CommandResult::Done);
    EXPECT_EQ(Writes(*sim_), Concat({PasswordWrites(u"pakto"), {{50, 0}}}));
    SetPassword(u"wrong");
    EXPECT_EQ(EnterWithProbe(client_, password_), CommandResult::Denied);
}

TEST_F(CommandProtocol, GuardedWorkWithWrongPassword) {
    SetPassword(u"wrong");
    bool worked = false;
    const auto result = exchange::RunGuarded(client_, 1, password_, [&](GuardedSession&) {
        worked = true;
        return true;
    });
    EXPECT_EQ(result, AccessResult::Denied);
    EXPECT_FALSE(worked);
    EXPECT_EQ(Writes(*sim_), Concat({PasswordWrites(u"wrong"), {{50, 0}}, PasswordWrites(u"")}));
}

TEST_F(CommandProtocol, GuardedWorkRunsBetweenPasswordAndClearing) {
    sim_->SetRegister(5, 1234);  // pulse counter low half
    int runs = 0;
    const auto result = exchange::RunGuarded(client_, 1, password_, [&](GuardedSession&) {
        ++runs;
        return device::WriteCommand(client_, 1, device::kCmdResetPulseCounter,
                                    device::kResetPulsesTimeoutMs, device::kResetPulsesRetries)
            .Ok();
    });
    EXPECT_EQ(result, AccessResult::Done);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(sim_->GetRegister(5), 0);
    EXPECT_EQ(Writes(*sim_), Concat({PasswordWrites(u"pakto"),
                                     {{50, 0}, {50, device::kCmdResetPulseCounter}},
                                     PasswordWrites(u"")}));

    // A failing work is reported as such and the password is cleared all the same.
    sim_->ClearLog();
    EXPECT_EQ(exchange::RunGuarded(client_, 1, password_, [](GuardedSession&) { return false; }),
              AccessResult::Failed);
    EXPECT_EQ(Writes(*sim_), Concat({PasswordWrites(u"pakto"), {{50, 0}}, PasswordWrites(u"")}));
}

// A work that waits for the operator leaves the access first: while it
// waits, registers 51..58 hold nothing; it enters again before it goes on,
// and the end clears only what the last entry wrote.
TEST_F(CommandProtocol, GuardedWorkLeavesWhileItWaits) {
    std::vector<uint16_t> whileWaiting;
    const auto result = exchange::RunGuarded(client_, 1, password_, [&](GuardedSession& s) {
        EXPECT_TRUE(s.Held());
        s.Leave();
        EXPECT_FALSE(s.Held());
        for (uint16_t r = 51; r <= 58; ++r) whileWaiting.push_back(sim_->GetRegister(r));
        s.Leave();  // nothing written since: nothing sent
        if (!s.Enter()) return false;
        return device::WriteCommand(client_, 1, device::kCmdResetPulseCounter,
                                    device::kResetPulsesTimeoutMs, device::kResetPulsesRetries)
            .Ok();
    });
    EXPECT_EQ(result, AccessResult::Done);
    EXPECT_EQ(whileWaiting, std::vector<uint16_t>(8, 0));
    EXPECT_EQ(Writes(*sim_), Concat({PasswordWrites(u"pakto"),
                                     {{50, 0}},
                                     PasswordWrites(u""),
                                     PasswordWrites(u"pakto"),
                                     {{50, 0}, {50, device::kCmdResetPulseCounter}},
                                     PasswordWrites(u"")}));
    ExpectPasswordCleared();
}

// An entry after a wait that does not get in ends the work as that entry did,
// and the password it wrote is cleared. A work that changed the device's
// password enters with the new one.
TEST_F(CommandProtocol, GuardedWorkThatCannotEnterAgain) {
    bool wentOn = false;
    auto result = exchange::RunGuarded(client_, 1, password_, [&](GuardedSession& s) {
        s.Leave();
        sim_->SetRegister(117, 'q');  // the device's password changes meanwhile
        if (!s.Enter()) return false;
        wentOn = true;
        return true;
    });
    EXPECT_EQ(result, AccessResult::Denied);
    EXPECT_FALSE(wentOn);
    ExpectPasswordCleared();

    sim_->ClearLog();
    result =
        exchange::RunGuarded(client_, 1, *device::EncodePassword(u"qakto"), [&](GuardedSession& s) {
            sim_->SetRegister(117, 'x');
            s.ChangePassword(*device::EncodePassword(u"xakto"));
            s.Leave();
            return s.Enter();
        });
    EXPECT_EQ(result, AccessResult::Done);
    EXPECT_EQ(Writes(*sim_), Concat({PasswordWrites(u"qakto"),
                                     {{50, 0}},
                                     PasswordWrites(u""),
                                     PasswordWrites(u"xakto"),
                                     {{50, 0}},
                                     PasswordWrites(u"")}));
}

TEST_F(CommandProtocol, LoadOnSwitchesTheRelayAndClearsThePassword) {
    EXPECT_EQ(Direct(client_, password_, kCmdLoadOn), CommandResult::Done);
    EXPECT_EQ(sim_->GetRegister(2) & 0x0008, 0x0008) << "relay bit 19";
    EXPECT_EQ(Writes(*sim_),
              Concat({PasswordWrites(u"pakto"), {{50, 0}, {50, kCmdLoadOn}}, PasswordWrites(u"")}));

    EXPECT_EQ(Direct(client_, password_, kCmdLoadOff), CommandResult::Done);
    EXPECT_EQ(sim_->GetRegister(2) & 0x0008, 0);
}

// The third password write refused: the command register is never written,
// the command reports failure, and the two characters that went in are
// cleared again.
TEST_F(CommandProtocol, LoadOnWithThirdPasswordWriteRefused) {
    sim::Faults f;
    f.refuseNthWrite = 3;
    sim_->SetFaults(f);
    EXPECT_EQ(Direct(client_, password_, kCmdLoadOn), CommandResult::Failed);
    EXPECT_EQ(Writes(*sim_), Concat({{{51, 'p'}, {52, 'a'}, {53, 'k'}}, PasswordWrites(u"")}));
    ExpectPasswordCleared();
    EXPECT_EQ(sim_->GetRegister(2) & 0x0008, 0);
}

// What the device did, as the dashboard tells it: a wrong password (the
// probe refused) apart from a command the device refuses once the probe got
// in (remote control locked) and a password register it refused.
TEST_F(CommandProtocol, CommandReportsWhatTheDeviceDid) {
    struct Case {
        const char* what;
        uint16_t code;
        sim::Faults faults;
        uint16_t remoteLock;
        std::u16string password;
        CommandResult expected;
    };
    // Writes 1..8 are the password, 9 the probe, 10 the command, 11.. the clearing.
    sim::Faults refusedCommand;
    refusedCommand.refuseNthWrite = 10;
    sim::Faults refusedClearing;
    refusedClearing.refuseNthWrite = 13;
    sim::Faults refusedPassword;
    refusedPassword.refuseNthWrite = 1;
    const std::vector<Case> cases = {
        {"load on refused by the remote lock", kCmdLoadOn, {}, 1, u"pakto", CommandResult::Locked},
        {"load on with a wrong password", kCmdLoadOn, {}, 0, u"pakt0", CommandResult::Denied},
        {"load off refused by the device", kCmdLoadOff, refusedCommand, 0, u"pakto",
         CommandResult::Locked},
        {"load on, clearing not confirmed", kCmdLoadOn, refusedClearing, 0, u"pakto",
         CommandResult::NoAnswer},
        {"restart refused by the device", kCmdRestart, refusedCommand, 0, u"pakto",
         CommandResult::Locked},
        {"restart, password refused", kCmdRestart, refusedPassword, 0, u"pakto",
         CommandResult::Failed},
        {"restart with a wrong password", kCmdRestart, {}, 0, u"PAKTO", CommandResult::Denied},
        {"restart carried out", kCmdRestart, {}, 0, u"pakto", CommandResult::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client_.OpenTcp("127.0.0.1", sim_->Port()).Ok());
        sim_->SetRegister(103, c.remoteLock);
        sim_->SetFaults(c.faults);
        sim_->ClearLog();
        SetPassword(c.password);
        const int restarts = sim_->RestartCount();
        EXPECT_EQ(Direct(client_, password_, c.code), c.expected);
        EXPECT_EQ(sim_->RestartCount() - restarts,
                  c.code == kCmdRestart && c.expected == CommandResult::Done ? 1 : 0);
        sim_->ClearFaults();
    }
}

// A command write that gets no answer: a restarting device may never answer,
// so restart counts as done; an unanswered relay command is a failure.
TEST_F(CommandProtocol, UnansweredCommand) {
    for (const uint16_t code : {kCmdLoadOn, kCmdRestart}) {
        SCOPED_TRACE(code);
        // Let the simulator finish answering the previous case's late requests.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ASSERT_TRUE(client_.OpenTcp("127.0.0.1", sim_->Port()).Ok());
        sim_->ClearFaults();
        sim_->ClearLog();
        sim::SimServer* sim = sim_.get();
        // Delay the answer to the command write past all its tries (called
        // before the request leaves; TCP frame: 6 header bytes, unit, function,
        // register, value).
        client_.SetTrace([sim, code](bool sent, const uint8_t* frame, size_t size) {
            if (sent && size >= 12 && frame[7] == 6 && (frame[8] << 8 | frame[9]) == 50 &&
                (frame[10] << 8 | frame[11]) == code) {
                sim::Faults late;
                late.delayMs = 2000;
                sim->SetFaults(late);
            }
        });
        EXPECT_EQ(Direct(client_, password_, code),
                  code == kCmdRestart ? CommandResult::Done : CommandResult::NoAnswer);
        client_.SetTrace(nullptr);
        sim_->ClearFaults();
        // The password and the probe went through; only the command's answer was missing.
        const auto log = sim_->RequestLog();
        ASSERT_GE(log.size(), 10u);
        for (size_t i = 0; i < 9; ++i) EXPECT_TRUE(log[i].answered) << i;
        EXPECT_EQ(log[9].reg, 50);
        EXPECT_EQ(log[9].value, code);
    }
}

// Every command attempt that wrote the password clears it again, whatever
// came of the command, so no other master on the line finds the device
// unlocked: password, probe, code, then eight zeros.
TEST_F(CommandProtocol, EveryCommandClearsThePassword) {
    struct Case {
        const char* what;
        uint16_t code;
        uint16_t remoteLock;
        int refuseNthWrite;
        std::u16string password;
        CommandResult expected;
    };
    const Case cases[] = {
        {"load on refused by the remote lock", kCmdLoadOn, 1, 0, u"pakto", CommandResult::Locked},
        {"restart refused by the device", kCmdRestart, 0, 10, u"pakto", CommandResult::Locked},
        {"load off refused by the device", kCmdLoadOff, 0, 10, u"pakto", CommandResult::Locked},
        {"load on with a wrong password", kCmdLoadOn, 0, 0, u"wrong", CommandResult::Denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_->SetRegister(103, c.remoteLock);
        sim::Faults f;
        f.refuseNthWrite = c.refuseNthWrite;
        sim_->SetFaults(f);
        sim_->ClearLog();
        SetPassword(c.password);
        EXPECT_EQ(Direct(client_, password_, c.code), c.expected);
        std::vector<Write> command = {{50, 0}};
        if (c.expected != CommandResult::Denied) command.push_back({50, c.code});
        EXPECT_EQ(Writes(*sim_),
                  Concat({PasswordWrites(c.password), command, PasswordWrites(u"")}));
        ExpectPasswordCleared();
        sim_->ClearFaults();
    }
    sim_->SetRegister(103, 0);
}

// The access probe that gets no answer, from a silent device or over a link
// that is down, is no wrong password; the password is cleared all the same.
TEST_F(CommandProtocol, UnansweredProbeIsNoAnswer) {
    sim::Faults silent;
    silent.silentWrites = {50};
    sim_->SetFaults(silent);
    bool worked = false;
    const auto work = [&](GuardedSession&) {
        worked = true;
        return true;
    };
    EXPECT_EQ(exchange::RunGuarded(client_, 1, password_, work), AccessResult::NoAnswer);
    EXPECT_EQ(Writes(*sim_), Concat({PasswordWrites(u"pakto"),
                                     {{50, 0}, {50, 0}, {50, 0}, {50, 0}},
                                     PasswordWrites(u"")}));
    ExpectPasswordCleared();

    sim_->Stop();
    EXPECT_EQ(exchange::RunGuarded(client_, 1, password_, work), AccessResult::NoAnswer);
    EXPECT_FALSE(worked);
}

// The writes the device saw after a cancel.
std::vector<Write> WritesAfter(testing_support::CancelAfter& after, const sim::SimServer& sim) {
    std::vector<Write> out;
    for (const sim::LogEntry& e : after.After(sim)) out.push_back({e.reg, e.value});
    return out;
}

// A cancel ends the exchange in progress before its next try; after it goes
// out only the clearing of the password, each register once, stopping at the
// first that gets no answer. So a silent device holds a cancelled command up
// for about two time-outs, and one that answers gets all eight cleared.
TEST_F(CommandProtocol, CancelEndsBeforeTheNextTryAndStillClears) {
    const auto bound = std::chrono::milliseconds(2 * device::kPasswordTimeoutMs + 1000);
    {
        SCOPED_TRACE("relay command, every write unanswered");
        sim::Faults silent;
        silent.silentWrites = {50, 51, 52, 53, 54, 55, 56, 57, 58};
        sim_->SetFaults(silent);
        device::CancelFlag cancel{false};
        testing_support::CancelAfter after(*sim_, 1, cancel);
        EXPECT_EQ(Direct(client_, password_, kCmdLoadOn, &cancel), CommandResult::Cancelled);
        EXPECT_LE(after.SinceCancel(), bound);
        EXPECT_EQ(WritesAfter(after, *sim_), (std::vector<Write>{{51, 0}}));
        sim_->ClearFaults();
    }
    {
        SCOPED_TRACE("guarded work reading a register that gets no answer");
        sim_->ClearLog();
        sim::Faults silent;
        silent.silentBlocks = {100};
        sim_->SetFaults(silent);
        device::CancelFlag cancel{false};
        device::Result workResult;
        const auto work = [&](GuardedSession&) {
            uint8_t buffer[2];
            workResult = client_.ReadRegisters(1, 100, 1, buffer, sizeof buffer, 300, 5, &cancel);
            return workResult.Ok();
        };
        testing_support::CancelAfter after(*sim_, 10, cancel);  // password, probe, the first read
        EXPECT_EQ(exchange::RunGuarded(client_, 1, password_, work, &cancel),
                  AccessResult::Cancelled);
        EXPECT_LE(after.SinceCancel(), bound);
        EXPECT_EQ(workResult, device::Status::Cancelled);
        EXPECT_EQ(WritesAfter(after, *sim_), PasswordWrites(u""));
        ExpectPasswordCleared();
        sim_->ClearFaults();
    }
    {
        SCOPED_TRACE("cancelled before it began");
        sim_->ClearLog();
        device::CancelFlag cancel{true};
        EXPECT_EQ(Direct(client_, password_, kCmdLoadOn, &cancel), CommandResult::Cancelled);
        // No password went out, so there is nothing to clear.
        EXPECT_EQ(Writes(*sim_), std::vector<Write>{});
        EXPECT_EQ(sim_->GetRegister(2) & 0x0008, 0);
    }
}

// The same exchanges over a pty pair: the order of the writes does not depend
// on the transport, and the guarded access works on RTU and ASCII alike.
class CommandProtocolSerial : public testing::TestWithParam<sim::Transport> {};

TEST_P(CommandProtocolSerial, RelayAndGuardedWorkInOrder) {
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr);
    sim::SimConfig cfg;
    cfg.animate = false;
    auto sim = sim::SimServer::StartSerial(cfg, GetParam(), pty->ServerPath());
    ASSERT_NE(sim, nullptr);
    device::ModbusClient client;
    ASSERT_TRUE(clienttest::OpenSerialFor(client, pty->ClientPath(), GetParam()).Ok());
    const device::PasswordRegisters pakto = *device::EncodePassword(u"pakto");

    EXPECT_EQ(Direct(client, pakto, kCmdLoadOn), CommandResult::Done);
    EXPECT_EQ(sim->GetRegister(2) & 0x0008, 0x0008);
    EXPECT_EQ(Writes(*sim),
              Concat({PasswordWrites(u"pakto"), {{50, 0}, {50, kCmdLoadOn}}, PasswordWrites(u"")}));

    sim->ClearLog();
    EXPECT_EQ(exchange::RunGuarded(client, 1, *device::EncodePassword(u"wrong"),
                                   [](GuardedSession&) { return true; }),
              AccessResult::Denied);
    EXPECT_EQ(Writes(*sim), Concat({PasswordWrites(u"wrong"), {{50, 0}}, PasswordWrites(u"")}));
    client.Close();
    sim->Stop();
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, CommandProtocolSerial,
                         testing::Values(sim::Transport::Rtu, sim::Transport::Ascii),
                         [](const auto& info) { return clienttest::TransportName(info.param); });

}  // namespace
