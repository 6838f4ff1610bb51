#pragma once
// The device's live blocks: where they are, how they are read, and their
// decoding into LiveValues.

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/live_values.h"

namespace device {

struct LiveBlock {
    uint16_t start;
    uint16_t count;
};

// Read in this order every cycle: status, counter/analog/supply, digital sensor,
// mode/sensor kind, lock/thresholds/capture.
inline constexpr std::array<LiveBlock, 5> kLiveBlocks{
    {{2, 2}, {4, 4}, {11, 4}, {100, 2}, {103, 4}}};
static_assert(kAllLiveBlocks == (1u << kLiveBlocks.size()) - 1);

inline constexpr uint32_t kLiveBufferSize = 64;
inline constexpr uint32_t kLiveReadTimeoutMs = 300;
inline constexpr uint32_t kLiveReadRetries = 2;
inline constexpr uint32_t kLivePauseMs = 50;

// Register words as they arrive on the wire, high byte first.
uint32_t RegisterU16(const uint8_t* bytes);
int32_t RegisterS16(const uint8_t* bytes);
uint32_t RegisterU32(const uint8_t* bytes);

// Stores the answer of kLiveBlocks[block] (2 bytes per register) in its fields.
void DecodeLiveBlock(size_t block, const uint8_t* bytes, LiveValues& values);

}  // namespace device
