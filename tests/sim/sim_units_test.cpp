// Several units on one simulated line or port: each its own register map, log
// and faults; units switched off; units not served; serial broadcasts.

#include <gtest/gtest.h>

#include "device/ascii_frame.h"
#include "sim/sim_server.h"
#include "tests/sim/sim_client.h"
#include "tests/wait_for.h"

namespace {

using simtest::Client;
using simtest::Units;
using testing_support::WaitFor;

// One rig per transport: the server and a client per unit id.
struct Rig {
    // Set only for serial rigs; a TCP rig leaves it null.
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::SimServer> server;
    bool tcp = true;

    // The client talks to the given unit id over the rig's transport. The short 300 ms timeout
    // keeps the checks that expect no answer (rc -1) quick.
    Client For(int unit) {
        Client c = tcp ? Client::Tcp(server->Port(), unit) : Client::Rtu(pty->ClientPath(), unit);
        c.SetTimeoutMs(300);
        return c;
    }
};

// Both transports serve units 1, 2 and 3. If PtyPair::Create fails, server stays null, and the
// tests' ASSERT_NE on the server stops the case.
Rig Make(bool tcp) {
    Rig rig;
    rig.tcp = tcp;
    if (tcp) {
        rig.server = sim::SimServer::StartTcp(Units({1, 2, 3}));
    } else {
        rig.pty = sim::PtyPair::Create();
        if (rig.pty)
            rig.server = sim::SimServer::StartSerial(Units({1, 2, 3}), sim::Transport::Rtu,
                                                     rig.pty->ServerPath());
    }
    return rig;
}

TEST(SimUnits, EachUnitHasItsOwnMapLogFaultsAndPower) {
    // The whole scenario runs once per transport, and SCOPED_TRACE labels any failure with "tcp"
    // or "rtu".
    for (bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "rtu");
        Rig rig = Make(tcp);
        ASSERT_NE(rig.server, nullptr);
        ASSERT_NE(rig.server->Unit(2), nullptr);
        // Unit returns null for an id outside Units({1, 2, 3}).
        EXPECT_EQ(rig.server->Unit(4), nullptr);
        rig.server->Unit(2)->SetRegister(6, 222);
        rig.server->SetRegister(6, 111);  // the server's own calls are its first unit's
        std::vector<uint16_t> r;
        {
            Client c2 = rig.For(2);
            // In these checks rc equals the number of registers read or written, and -1 means no
            // answer came.
            ASSERT_EQ(c2.Read(6, 1, r).rc, 1);
            EXPECT_EQ(r[0], 222);
            ASSERT_EQ(c2.Write(100, 3).rc, 1);
        }
        {
            Client c1 = rig.For(1);
            ASSERT_EQ(c1.Read(6, 1, r).rc, 1);
            EXPECT_EQ(r[0], 111);
            ASSERT_EQ(c1.Read(100, 1, r).rc, 1);
            EXPECT_EQ(r[0], 2);  // unit 2's mode change stayed with unit 2
        }
        EXPECT_EQ(rig.server->Unit(2)->GetRegister(100), 3);
        // Unit 2 logged c2's one read and one write. The server's own log, belonging to unit 1,
        // holds c1's two reads.
        EXPECT_EQ(rig.server->Unit(2)->RequestLog().size(), 2u);
        EXPECT_EQ(rig.server->RequestLog().size(), 2u);
        // No client has addressed unit 3 yet.
        EXPECT_TRUE(rig.server->Unit(3)->RequestLog().empty());

        // A unit nobody serves gets no answer.
        {
            Client c4 = rig.For(4);
            // Id 4 is not served, so the read times out after 300 ms.
            EXPECT_EQ(c4.Read(6, 1, r).rc, -1);
        }
        // Faults belong to their unit.
        sim::Faults silent;
        silent.silentBlocks = {6};
        // silentBlocks {6} silences only unit 3's reads at 6; unit 1 still answers the same
        // request.
        rig.server->Unit(3)->SetFaults(silent);
        {
            Client c3 = rig.For(3);
            EXPECT_EQ(c3.Read(6, 1, r).rc, -1);
            Client c1 = rig.For(1);
            EXPECT_EQ(c1.Read(6, 1, r).rc, 1);
        }
        // Switched off: silent, while the others answer; back on: answers again.
        rig.server->Unit(2)->SetPowered(false);
        {
            Client c2 = rig.For(2);
            // An unpowered unit gives no answer at all, while unit 1 on the same line or port
            // still answers.
            EXPECT_EQ(c2.Read(0, 2, r).rc, -1);
            Client c1 = rig.For(1);
            EXPECT_EQ(c1.Read(0, 2, r).rc, 2);
        }
        rig.server->Unit(2)->SetPowered(true);
        {
            Client c2 = rig.For(2);
            ASSERT_EQ(c2.Read(0, 2, r).rc, 2);
            EXPECT_EQ(r[0], 22);
        }
        // The server is stopped before the rig is destroyed and the next transport starts.
        rig.server->Stop();
    }
}

TEST(SimUnits, SerialBroadcastReachesEveryUnit) {
    Rig rig = Make(false);
    ASSERT_NE(rig.server, nullptr);
    // Id 0 addresses every unit on the serial line at once.
    Client all = rig.For(0);
    // The result is not checked, since no unit replies to a broadcast.
    all.Write(101, 4);  // no answer to a broadcast
    for (uint8_t unit : {1, 2, 3}) {
        // No reply confirms when the write is applied, so WaitFor polls each unit for up to 2000
        // ms. int{unit} prints the id as a number, not a char.
        EXPECT_TRUE(WaitFor([&] { return rig.server->Unit(unit)->GetRegister(101) == 4; }, 2000))
            << int{unit};
    }
}

TEST(SimUnits, AsciiLineWithSeveralUnits) {
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr);
    auto server =
        sim::SimServer::StartSerial(Units({5, 6}), sim::Transport::Ascii, pty->ServerPath());
    ASSERT_NE(server, nullptr);
    server->Unit(6)->SetRegister(7, 2345);
    simtest::RawTty tty(pty->ClientPath());
    ASSERT_TRUE(tty.Ok());
    // Sends one ASCII-framed request for the given unit and returns the line read within 500 ms,
    // or an empty string when nothing arrives.
    auto ask = [&](uint8_t unit) {
        const uint8_t request[] = {unit, 3, 0, 7, 0, 1};
        tty.Send(device::AsciiEncode(request, sizeof request));
        return tty.ReadLine(500);
    };
    const uint8_t answer6[] = {6, 3, 2, 0x09, 0x29};  // 2345
    EXPECT_EQ(ask(6), device::AsciiEncode(answer6, sizeof answer6));
    const uint8_t answer5[] = {5, 3, 2, 0x04, 0xB0};  // 12.00 V at rest
    EXPECT_EQ(ask(5), device::AsciiEncode(answer5, sizeof answer5));
    // Unit 7 is not served on this line, so no line comes back.
    EXPECT_EQ(ask(7), "");
}

TEST(SimUnits, UnitIdsMustDiffer) {
    // Both duplicate ids and an empty unit list make StartTcp return null.
    EXPECT_EQ(sim::SimServer::StartTcp(Units({1, 1})), nullptr);
    EXPECT_EQ(sim::SimServer::StartTcp(std::vector<sim::SimConfig>{}), nullptr);
}

}  // namespace
