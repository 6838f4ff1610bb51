// Identification over a pty pair, RTU and ASCII: the ten-read limit and the
// refused devices, as on TCP. A silent try on a serial line also arms the
// late-answer guard, which must not cost the answer of the tenth read.

#include <gtest/gtest.h>

#include "core_test_support.h"
#include "device/modbus_client.h"
#include "sim/sim_server.h"
#include "tests/device/client_sim_rig.h"

namespace {

class IdentifySerial : public testing::TestWithParam<sim::Transport> {
protected:
    void SetUp() override { pty_ = sim::PtyPair::Create(); }
    void TearDown() override {
        client_.Close();
        if (sim_) sim_->Stop();
    }

    // The simulator on the pty (9600 8N1 / 7N1).
    void StartSim(const sim::SimConfig& cfg) {
        if (sim_) sim_->Stop();
        client_.Close();
        sim_ = sim::SimServer::StartSerial(cfg, GetParam(), pty_->ServerPath());
        ASSERT_NE(sim_, nullptr);
    }
    void Open() {
        ASSERT_TRUE(clienttest::OpenSerialFor(client_, pty_->ClientPath(), GetParam()).Ok());
    }

    std::unique_ptr<sim::PtyPair> pty_;
    std::unique_ptr<sim::SimServer> sim_;
    device::ModbusClient client_;
};

TEST_P(IdentifySerial, GivesUpAfterTenReads) {
    ASSERT_NE(pty_, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartSim(sim::SimConfig{}));
    ASSERT_NO_FATAL_FAILURE(Open());
    testing_support::ExpectIdentificationGivesUpAfterTenReads(*sim_, client_);
}

// A device that answers but is refused: one read, no retries.
TEST_P(IdentifySerial, RefusedDevicesAreNamed) {
    ASSERT_NE(pty_, nullptr);
    struct Case {
        const char* what;
        uint16_t type, firmware;
        device::IdentifyStatus status;
    };
    for (const Case& c :
         {Case{"type 23 answers but is refused", 23, 0x0203, device::IdentifyStatus::NotKr370},
          Case{"firmware 0 counts as unidentified", 22, 0, device::IdentifyStatus::NoFirmware}}) {
        SCOPED_TRACE(c.what);
        sim::SimConfig cfg;
        cfg.deviceType = c.type;
        cfg.firmware = c.firmware;
        ASSERT_NO_FATAL_FAILURE(StartSim(cfg));
        ASSERT_NO_FATAL_FAILURE(Open());
        const device::Identification id = device::Identify(client_, 1);
        EXPECT_EQ(id.status, c.status);
        EXPECT_EQ(id.deviceType, c.type);
        EXPECT_EQ(sim_->RequestLog().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, IdentifySerial,
                         testing::Values(sim::Transport::Rtu, sim::Transport::Ascii),
                         [](const auto& info) { return clienttest::TransportName(info.param); });

}  // namespace
