#pragma once
// Waiting and identification helpers for the device tests against the simulator.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "device/identify.h"
#include "device/modbus_client.h"
#include "sim/sim_server.h"
#include "tests/wait_for.h"

namespace testing_support {

// Ten identification reads at most, on the open link: a device first answering
// the tenth read is found, one first answering the eleventh is not.
inline void ExpectIdentificationGivesUpAfterTenReads(sim::SimServer& sim,
                                                     device::ModbusClient& client) {
    // Requests one unanswered identification read makes with its retries.
    sim::Faults never;
    never.answerIdentFromTry = 1000000;
    sim.SetFaults(never);
    uint8_t buffer[64];
    ASSERT_FALSE(client
                     .ReadRegisters(1, 0, 2, buffer, 64, device::kIdentifyTimeoutMs,
                                    device::kIdentifyRetries)
                     .Ok());
    const int perRead = static_cast<int>(sim.RequestLog().size());
    ASSERT_GE(perRead, 1);

    for (int firstAnswered : {10, 11}) {
        SCOPED_TRACE(firstAnswered);
        sim::Faults f;
        f.answerIdentFromTry = (firstAnswered - 1) * perRead + 1;
        sim.SetFaults(f);
        sim.ClearLog();
        const device::Identification id = device::Identify(client, 1);
        EXPECT_EQ(id.status, firstAnswered == 10 ? device::IdentifyStatus::Identified
                                                 : device::IdentifyStatus::NoAnswer);
        EXPECT_EQ(id.firmware, firstAnswered == 10 ? 0x0203 : 0);
        EXPECT_EQ(static_cast<int>(sim.RequestLog().size()),
                  firstAnswered == 10 ? 9 * perRead + 1 : 10 * perRead);
    }
}

}  // namespace testing_support
