#pragma once
// Live registers that tell blocks and units apart: a field that shows another
// block's or another unit's registers differs from what it should show.

#include <cstdint>

#include "device/live_poller.h"
#include "device/live_values.h"
#include "sim/sim_server.h"

namespace testing_support {

// Unit 1's registers hold 1000 + the register's number, unit 2's 2000 + it...
inline uint16_t LiveRegisterValue(uint16_t reg, uint8_t unit = 1) {
    return static_cast<uint16_t>(1000 * unit + reg);
}

inline void SetLiveRegisters(sim::SimUnit& sim, uint8_t unit = 1) {
    for (const device::LiveBlock& b : device::kLiveBlocks)
        for (uint16_t r = 0; r < b.count; ++r)
            sim.SetRegister(b.start + r, LiveRegisterValue(b.start + r, unit));
}

// The fields the poller should show for those registers.
inline void ExpectedLiveValues(device::LiveValues& want, uint8_t unit = 1) {
    for (size_t i = 0; i < device::kLiveBlocks.size(); ++i) {
        uint8_t bytes[device::kLiveBufferSize];
        for (uint16_t r = 0; r < device::kLiveBlocks[i].count; ++r) {
            const uint16_t v = LiveRegisterValue(device::kLiveBlocks[i].start + r, unit);
            bytes[2 * r] = static_cast<uint8_t>(v >> 8);
            bytes[2 * r + 1] = static_cast<uint8_t>(v);
        }
        device::DecodeLiveBlock(i, bytes, want);
    }
}

// Fields of `got` that differ from `want`.
inline int WrongFields(const device::LiveValues& got, const device::LiveValues& want) {
    int wrong = 0;
#define KR370_CHECK_FIELD(type, name, block) wrong += got.name.load() != want.name.load();
    KR370_LIVE_FIELDS(KR370_CHECK_FIELD)
#undef KR370_CHECK_FIELD
    return wrong;
}

}  // namespace testing_support
