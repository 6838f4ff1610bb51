// Two threads share the link as the poller and the window thread do: every
// call must get the answer to its own request.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/modbus_client.h"
#include "tests/device/client_sim_rig.h"

namespace {

// The fixture is empty. Each test starts its own rig for the transport parameter.
class ClientThreads : public ::testing::TestWithParam<sim::Transport> {};

TEST_P(ClientThreads, NoCrossTalkBetweenTwoThreads) {
    auto rig = clienttest::StartSimRig(GetParam());
    ASSERT_TRUE(rig->server);
    ASSERT_TRUE(rig->openResult.Ok()) << device::ErrorText(rig->openResult);
    uint16_t mode[4];
    // Takes a snapshot of registers 100..103 before the threads start. Neither thread writes them,
    // so every poller read must match it.
    for (uint16_t i = 0; i < 4; ++i) mode[i] = rig->server->GetRegister(100 + i);

    constexpr int kRounds = 150;
    // Both threads increment these counters, so they are atomic. A count is only read after both
    // joins.
    std::atomic<int> failures{0};
    std::atomic<int> wrongData{0};
    std::thread poller([&] {
        uint8_t buf[64];
        for (int i = 0; i < kRounds; ++i) {
            // A read that does not return exactly 8 bytes, four registers, counts as a failure and
            // skips the data check.
            if (rig->client.ReadRegisters(1, 100, 4, buf, sizeof buf, 1000, 2).bytes != 8) {
                ++failures;
                continue;
            }
            for (int r = 0; r < 4; ++r)
                if ((buf[2 * r] << 8 | buf[2 * r + 1]) != mode[r]) ++wrongData;
        }
    });
    std::thread window([&] {
        uint8_t buf[4];
        for (int i = 0; i < kRounds; ++i) {
            // The window thread writes i to register 51, reads the identification, then reads 51
            // back. Reading back i (or 22) shows each call got its own answer and not one meant
            // for the poller.
            if (!rig->client.WriteRegister(1, 51, i, 1000, 2).Ok()) ++failures;
            if (rig->client.ReadRegisters(1, 0, 2, buf, sizeof buf, 1000, 2).bytes != 4) {
                ++failures;
            } else if ((buf[0] << 8 | buf[1]) != 22) {
                ++wrongData;
            }
            if (rig->client.ReadRegisters(1, 51, 1, buf, sizeof buf, 1000, 2).bytes != 2) {
                ++failures;
            } else if ((buf[0] << 8 | buf[1]) != i) {
                ++wrongData;
            }
        }
    });
    // Both joins come before the checks, so the counts are final.
    poller.join();
    window.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrongData.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllTransports, ClientThreads,
                         ::testing::Values(sim::Transport::Tcp, sim::Transport::Rtu,
                                           sim::Transport::Ascii),
                         [](const auto& info) { return clienttest::TransportName(info.param); });

}  // namespace
