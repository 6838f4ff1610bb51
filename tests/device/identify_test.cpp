// Identification against the simulator over TCP: each way it ends, with what
// the device answered, as the panel and the command-line tool see it.

#include "device/identify.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core_test_support.h"
#include "sim/sim_server.h"

namespace {

using device::IdentifyStatus;
// Identification reads two registers, which is four bytes.
constexpr device::Result kFourBytes = device::Result::Read(4);

// Each case starts its own simulator with the given type and firmware, then runs `arrange` to
// inject a fault or set the cancel flag. It compares the outcome with how many requests the
// simulator logged.
TEST(Identify, EachOutcomeOverTheSimulator) {
    struct Case {
        const char* what;
        uint16_t type, firmware;
        std::function<void(sim::SimServer&, device::CancelFlag&)> arrange;
        IdentifyStatus status;
        uint16_t expectedType, expectedFirmware;
        device::Result result;
        size_t requests;  // reads the simulator saw
    };
    const auto nothing = [](sim::SimServer&, device::CancelFlag&) {};
    const Case cases[] = {
        {"a KR-370", 22, 0x0203, nothing, IdentifyStatus::Identified, 22, 0x0203, kFourBytes, 1},
        {"the other KR-370 type", 27, 0x0105, nothing, IdentifyStatus::Identified, 27, 0x0105,
         kFourBytes, 1},
        {"another device", 23, 0x0203, nothing, IdentifyStatus::NotKr370, 23, 0x0203, kFourBytes,
         1},
        {"firmware 0", 22, 0, nothing, IdentifyStatus::NoFirmware, 22, 0, kFourBytes, 1},
        {"answered on the third read", 22, 0x0203,
         [](sim::SimServer& s, device::CancelFlag&) {
             sim::Faults f;
             // 9 is two whole unanswered reads of four tries (8 requests) plus one, so the first
             // try of the third read is answered, and 9 requests are logged.
             f.answerIdentFromTry = 9;  // four tries per read
             s.SetFaults(f);
         },
         IdentifyStatus::Identified, 22, 0x0203, kFourBytes, 9},
        {"refused: exception 2, every read", 22, 0x0203,
         [](sim::SimServer& s, device::CancelFlag&) {
             sim::Faults f;
             // Register 0 reads are refused with exception 2. The 10 requests show that Identify
             // makes ten reads of one try each, since an exception is not retried. Type and
             // firmware stay 0.
             f.refusedReads = {0};
             s.SetFaults(f);
         },
         IdentifyStatus::Exception, 0, 0, device::Result::DeviceException(2), 10},
        {"answers that are cut short", 22, 0x0203,
         [](sim::SimServer& s, device::CancelFlag&) {
             // Every answer is cut short. 40 requests are ten reads of four tries each, since a
             // bad frame is retried. The outcome is a link failure carrying BadFrame.
             sim::Faults f;
             f.shortReadBytes = 2;
             s.SetFaults(f);
         },
         IdentifyStatus::LinkFailure, 0, 0, device::Status::BadFrame, 40},
        {"cancelled before the first try", 22, 0x0203,
         [](sim::SimServer&, device::CancelFlag& cancel) { cancel = true; },
         IdentifyStatus::Cancelled, 0, 0, device::Status::Cancelled, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimConfig cfg;
        cfg.deviceType = c.type;
        cfg.firmware = c.firmware;
        auto sim = sim::SimServer::StartTcp(cfg);
        ASSERT_NE(sim, nullptr);
        device::ModbusClient client;
        ASSERT_TRUE(client.OpenTcp("127.0.0.1", sim->Port()).Ok());
        device::CancelFlag cancel{false};
        c.arrange(*sim, cancel);
        const device::Identification id = device::Identify(client, 1, &cancel);
        EXPECT_EQ(id.status, c.status);
        // Identified() must agree with the status for every case, including the failures.
        EXPECT_EQ(id.Identified(), c.status == IdentifyStatus::Identified);
        EXPECT_EQ(id.deviceType, c.expectedType);
        EXPECT_EQ(id.firmware, c.expectedFirmware);
        EXPECT_EQ(id.result, c.result) << device::ErrorText(id.result);
        EXPECT_EQ(sim->RequestLog().size(), c.requests);
    }
}

TEST(Identify, GivesUpAfterTenReads) {
    auto sim = sim::SimServer::StartTcp(sim::SimConfig{});
    ASSERT_NE(sim, nullptr);
    device::ModbusClient client;
    ASSERT_TRUE(client.OpenTcp("127.0.0.1", sim->Port()).Ok());
    // The same ten-read check is also run over RTU and ASCII.
    testing_support::ExpectIdentificationGivesUpAfterTenReads(*sim, client);
}

// The link itself gone: a link failure with its reason, quickly.
TEST(Identify, LinkDown) {
    auto sim = sim::SimServer::StartTcp(sim::SimConfig{});
    ASSERT_NE(sim, nullptr);
    device::ModbusClient client;
    ASSERT_TRUE(client.OpenTcp("127.0.0.1", sim->Port()).Ok());
    // A stopped server makes Identify end in LinkFailure with LinkBroken. After Close the result
    // is NotOpen.
    sim->Stop();
    const device::Identification id = device::Identify(client, 1);
    EXPECT_EQ(id.status, IdentifyStatus::LinkFailure);
    EXPECT_EQ(id.result, device::Status::LinkBroken) << device::ErrorText(id.result);

    client.Close();
    EXPECT_EQ(device::Identify(client, 1).result, device::Status::NotOpen);
}

}  // namespace
