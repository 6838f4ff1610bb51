// Nothing in the client layer is one per process: two clients on two links,
// and two units polled in turn on one serial client, each get their own
// device's values.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/identify.h"
#include "device/live_poller.h"
#include "device/modbus_client.h"
#include "exchange/live_poll.h"
#include "sim/sim_server.h"
#include "tests/wait_for.h"

namespace {

using testing_support::WaitFor;

struct Poller {
    device::LiveValues values;
    std::jthread thread;

    void Start(device::ModbusClient& client, uint8_t unit) {
        thread = std::jthread([&client, unit, this](std::stop_token stop) {
            exchange::PollLive(client, unit, values, stop);
        });
    }
    void Stop() {
        thread.request_stop();
        if (thread.joinable()) thread.join();
    }
    ~Poller() { Stop(); }
};

TEST(SeveralLinks, TwoClientsEachReadTheirOwnDevice) {
    sim::SimConfig a;
    a.animate = false;
    a.mode = 2;
    sim::SimConfig b = a;
    b.mode = 3;
    b.unitId = 5;
    b.firmware = 0x0104;
    auto simA = sim::SimServer::StartTcp(a);
    auto simB = sim::SimServer::StartTcp(b);
    ASSERT_NE(simA, nullptr);
    ASSERT_NE(simB, nullptr);
    simA->SetRegister(6, 1111);
    simB->SetRegister(6, 2222);

    device::ModbusClient clientA, clientB;
    ASSERT_TRUE(clientA.OpenTcp("127.0.0.1", simA->Port()).Ok());
    ASSERT_TRUE(clientB.OpenTcp("127.0.0.1", simB->Port()).Ok());
    EXPECT_EQ(device::Identify(clientA, 1).firmware, 0x0203);
    EXPECT_EQ(device::Identify(clientB, 5).firmware, 0x0104);

    Poller pollA, pollB;
    pollA.Start(clientA, 1);
    pollB.Start(clientB, 5);
    ASSERT_TRUE(
        WaitFor([&] { return pollA.values.readCount >= 10 && pollB.values.readCount >= 10; }));
    pollA.Stop();
    pollB.Stop();
    EXPECT_EQ(pollA.values.mode, 2u);
    EXPECT_EQ(pollA.values.analogValue, 1111);
    EXPECT_EQ(pollB.values.mode, 3u);
    EXPECT_EQ(pollB.values.analogValue, 2222);

    // Closing one link leaves the other working.
    clientA.Close();
    uint8_t buf[4];
    EXPECT_EQ(clientA.ReadRegisters(1, 0, 2, buf, sizeof buf, 300, 0), device::Status::NotOpen);
    EXPECT_EQ(clientB.ReadRegisters(5, 0, 2, buf, sizeof buf, 300, 0), device::Result::Read(4));
}

// Two pollers share one serial client, as a gateway polls several units on
// one line: the unit that is there keeps its values coming, and none of its
// answers is taken for the unit that is not.
TEST(SeveralLinks, TwoUnitsOnOneSerialClient) {
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr) << "socat pty pair";
    sim::SimConfig cfg;
    cfg.animate = false;
    cfg.unitId = 1;
    auto sim = sim::SimServer::StartSerial(cfg, sim::Transport::Rtu, pty->ServerPath());
    ASSERT_NE(sim, nullptr);
    sim->SetRegister(6, 4321);

    device::ModbusClient client;
    ASSERT_TRUE(
        client.OpenSerial(pty->ClientPath(), device::SerialFraming::Rtu, device::SerialSettings{})
            .Ok());
    Poller present, absent;
    present.Start(client, 1);
    absent.Start(client, 9);
    ASSERT_TRUE(WaitFor([&] { return present.values.readCount >= 10; }, 30000));
    present.Stop();
    absent.Stop();
    EXPECT_EQ(present.values.analogValue, 4321);
    EXPECT_EQ(present.values.mode, 2u);
    EXPECT_EQ(absent.values.readCount, 0u);
    EXPECT_EQ(absent.values.analogValue, 0);
    EXPECT_EQ(absent.values.mode, 0u);
}

}  // namespace
