// The client layer against the simulator on TCP, RTU and ASCII: round trips,
// device exceptions, and the simulator's injected faults.

#include <gtest/gtest.h>

#include <algorithm>

#include "device/command_codes.h"
#include "device/modbus_client.h"
#include "tests/device/client_sim_rig.h"

namespace {

using clienttest::StartSimRig;

// Per-try timeout in milliseconds for calls expected to be answered. Fault tests pass 100 ms
// instead, so tries that must go unanswered finish quickly. The last argument of each call is the
// retry count, so 2 means three tries.
constexpr uint32_t kTimeoutMs = 300;

// Each test runs once per transport (see the instantiation below). SetUp starts a fresh simulator
// and an opened client for every test, so faults, registers and the request log never carry over
// from one test to the next.
class ClientSim : public ::testing::TestWithParam<sim::Transport> {
protected:
    void SetUp() override {
        rig_ = StartSimRig(GetParam());
        // An ASSERT failure in SetUp skips the test body, so the bodies can dereference
        // rig_->server and use the client without checking.
        ASSERT_TRUE(rig_->server) << "simulator did not start";
        ASSERT_TRUE(rig_->openResult.Ok()) << device::ErrorText(rig_->openResult);
    }
    sim::SimServer& Sim() { return *rig_->server; }
    device::ModbusClient& Client() { return rig_->client; }

    // Requests the simulator saw for register `reg` with function `fn`.
    size_t Seen(uint8_t fn, uint16_t reg) {
        // Each try of a call is one log entry, so counting matching entries gives the number of
        // tries. Function 3 is a register read and 6 a single-register write. The log is copied
        // once before counting.
        const auto log = Sim().RequestLog();
        return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const auto& e) {
            return e.function == fn && e.reg == reg;
        }));
    }

    std::unique_ptr<clienttest::SimRig> rig_;
};

// A read returns the number of data bytes, two per register: 2 registers give Read(4). Each
// register is big-endian, so it is rebuilt as buf[0] << 8 | buf[1]. Register 0 holds 22 and
// register 1 holds 0x0203, the simulator's default type and firmware.
TEST_P(ClientSim, IdentifiesReadsAndWrites) {
    uint8_t buf[250];
    ASSERT_EQ(Client().ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 2),
              device::Result::Read(4));
    EXPECT_EQ(buf[0] << 8 | buf[1], 22);
    EXPECT_EQ(buf[2] << 8 | buf[3], 0x0203);

    // 25 registers give 50 bytes. Each register is compared with the simulator's own value, so the
    // test does not depend on what the map holds.
    ASSERT_EQ(Client().ReadRegisters(1, 100, 25, buf, sizeof buf, kTimeoutMs, 2),
              device::Result::Read(50));
    for (uint16_t i = 0; i < 25; ++i)
        EXPECT_EQ(buf[2 * i] << 8 | buf[2 * i + 1], Sim().GetRegister(100 + i))
            << "register " << 100 + i;

    EXPECT_TRUE(Client().WriteRegister(1, 51, 0x1234, kTimeoutMs, 2).Ok());
    EXPECT_EQ(Sim().GetRegister(51), 0x1234);
    // A two-byte buffer holds exactly one register.
    ASSERT_EQ(Client().ReadRegisters(1, 51, 1, buf, 2, kTimeoutMs, 2), device::Result::Read(2));
    EXPECT_EQ(buf[0] << 8 | buf[1], 0x1234);
}

TEST_P(ClientSim, CommandWithoutPasswordIsRefusedOnce) {
    const device::Result rc =
        Client().WriteRegister(1, device::kRegCommand, device::kCmdProbe, kTimeoutMs, 3);
    // The write is refused with exception code 1. Seen counts one request even though 3 retries
    // were allowed, because a device exception is a final answer.
    EXPECT_EQ(rc, device::Result::DeviceException(1)) << device::ErrorText(rc);
    EXPECT_EQ(Seen(6, device::kRegCommand), 1u) << "an exception must not be retried";

    // With the device's password in 51..58 the probe passes.
    for (int i = 0; i < device::kPasswordRegisters; ++i) {
        // Copies the simulator's registers 117 onward into the password registers, one per write,
        // before the probe is sent again.
        ASSERT_TRUE(Client()
                        .WriteRegister(1, device::kRegPasswordFirst + i, Sim().GetRegister(117 + i),
                                       kTimeoutMs, 3)
                        .Ok());
    }
    EXPECT_TRUE(
        Client().WriteRegister(1, device::kRegCommand, device::kCmdProbe, kTimeoutMs, 3).Ok());
}

TEST_P(ClientSim, RegistersOutsideTheMapGiveAnException) {
    uint8_t buf[8];
    // A read at register 8 and a write to register 2 both come back as exception 2 rather than as
    // a link failure.
    EXPECT_EQ(Client().ReadRegisters(1, 8, 2, buf, sizeof buf, kTimeoutMs, 2),
              device::Result::DeviceException(2));
    EXPECT_EQ(Client().WriteRegister(1, 2, 1, kTimeoutMs, 2), device::Result::DeviceException(2));
}

TEST_P(ClientSim, SilentBlockIsTriedOncePlusRetries) {
    sim::Faults faults;
    faults.silentBlocks = {2};
    Sim().SetFaults(faults);
    uint8_t buf[8];
    // Block 2 never answers, so the call makes 1 try plus 2 retries and ends in NoAnswer. Seen(3,
    // 2) then confirms the 3 requests.
    EXPECT_EQ(Client().ReadRegisters(1, 2, 2, buf, sizeof buf, 100, 2), device::Status::NoAnswer);
    EXPECT_EQ(Seen(3, 2), 3u);
    // Other blocks still answer.
    EXPECT_EQ(Client().ReadRegisters(1, 4, 4, buf, sizeof buf, kTimeoutMs, 2),
              device::Result::Read(8));
}

TEST_P(ClientSim, IdentificationAnsweredOnTheThirdTry) {
    sim::Faults faults;
    // The simulator ignores identification requests until the third one arrives. With 2 retries
    // that third request is the call's last try, so the call still succeeds.
    faults.answerIdentFromTry = 3;
    Sim().SetFaults(faults);
    uint8_t buf[4];
    EXPECT_EQ(Client().ReadRegisters(1, 0, 2, buf, sizeof buf, 100, 2), device::Result::Read(4));
    EXPECT_EQ(buf[1], 22);
}

TEST_P(ClientSim, ShortAnswerIsABadFrame) {
    sim::Faults faults;
    // Answers are cut to 2 bytes. With 1 retry the read is sent twice (Seen is 2), which shows
    // that a bad frame is retried, unlike an exception. The call still ends in BadFrame.
    faults.shortReadBytes = 2;
    Sim().SetFaults(faults);
    uint8_t buf[8] = {};
    EXPECT_EQ(Client().ReadRegisters(1, 4, 4, buf, sizeof buf, kTimeoutMs, 1),
              device::Status::BadFrame);
    EXPECT_EQ(Seen(3, 4), 2u);
}

TEST_P(ClientSim, RefusedWriteCarriesTheDeviceCode) {
    sim::Faults faults;
    // Only the first write is refused, with exception 4, and it is not retried. The identical
    // second write succeeds.
    faults.refuseNthWrite = 1;
    Sim().SetFaults(faults);
    EXPECT_EQ(Client().WriteRegister(1, 52, 7, kTimeoutMs, 3), device::Result::DeviceException(4));
    EXPECT_TRUE(Client().WriteRegister(1, 52, 7, kTimeoutMs, 3).Ok());
}

// The device answers a timed-out read after all, right before the next one.
// Both reads have the same length, so only matching (transaction id on TCP,
// the frame that follows on a serial line) tells the answers apart.
TEST_P(ClientSim, LateAnswerIsNotTakenForTheNextOne) {
    // Gives registers 11 and 12 values that differ from registers 0 and 1. A stray answer from the
    // first read would then fail the checks on buf.
    Sim().SetRegister(11, 0x0AAA);
    Sim().SetRegister(12, 0x0BBB);
    sim::Faults faults;
    // Answers are held back 500 ms, longer than the 200 ms timeout of a read with no retries, so
    // the first read ends in NoAnswer. Its answer can still arrive while the next read waits up to
    // 1000 ms.
    faults.delayMs = 500;
    Sim().SetFaults(faults);
    uint8_t buf[4];
    EXPECT_EQ(Client().ReadRegisters(1, 0, 2, buf, sizeof buf, 200, 0), device::Status::NoAnswer);
    Sim().ClearFaults();
    ASSERT_EQ(Client().ReadRegisters(1, 11, 2, buf, sizeof buf, 1000, 0), device::Result::Read(4));
    EXPECT_EQ(buf[0] << 8 | buf[1], 0x0AAA);
    EXPECT_EQ(buf[2] << 8 | buf[3], 0x0BBB);
    // A third read confirms that the link is back in step after the late answer was dropped.
    ASSERT_EQ(Client().ReadRegisters(1, 0, 2, buf, sizeof buf, 1000, 0), device::Result::Read(4));
    EXPECT_EQ(buf[1], 22);
}

// The name generator gives each instance a readable transport name instead of an index.
INSTANTIATE_TEST_SUITE_P(AllTransports, ClientSim,
                         ::testing::Values(sim::Transport::Tcp, sim::Transport::Rtu,
                                           sim::Transport::Ascii),
                         [](const auto& info) { return clienttest::TransportName(info.param); });

// The device restarts and drops the TCP connection: the next read connects
// again within its tries, and the link counts as open throughout.
TEST(ClientSimTcp, ReconnectsAfterTheConnectionDrops) {
    // This test is TCP only, so it sits outside the parameterized suite and builds its own rig.
    auto rig = StartSimRig(sim::Transport::Tcp);
    ASSERT_TRUE(rig->server);
    ASSERT_TRUE(rig->openResult.Ok());
    uint8_t buf[4];
    ASSERT_EQ(rig->client.ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 2),
              device::Result::Read(4));
    for (int round = 0; round < 3; ++round) {
        // After each drop IsOpen stays true, and the next read, with 2 retries, must reconnect and
        // succeed. The following write of `round` checks that writes get through as well.
        rig->server->DropConnection();
        EXPECT_TRUE(rig->client.IsOpen());
        EXPECT_EQ(rig->client.ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 2),
                  device::Result::Read(4))
            << "round " << round;
        EXPECT_TRUE(rig->client.WriteRegister(1, 53, round, kTimeoutMs, 2).Ok());
    }
}

// With the simulator gone for good every try fails, and no call blocks beyond its tries.
TEST(ClientSimTcp, ServerGoneFailsWithinTheTries) {
    auto rig = StartSimRig(sim::Transport::Tcp);
    ASSERT_TRUE(rig->server);
    ASSERT_TRUE(rig->openResult.Ok());
    // With the server stopped, the test accepts either LinkBroken or NoAnswer. Three tries of 300
    // ms take about 0.9 s, so the 5 s bound catches a call that blocks but leaves margin.
    rig->server->Stop();
    uint8_t buf[4];
    const auto start = std::chrono::steady_clock::now();
    const device::Result rc = rig->client.ReadRegisters(1, 0, 2, buf, sizeof buf, 300, 2);
    EXPECT_TRUE(rc == device::Status::LinkBroken || rc == device::Status::NoAnswer)
        << device::ErrorText(rc);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
