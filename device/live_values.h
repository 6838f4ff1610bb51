#pragma once
// The dashboard's record of live device values. Three threads share it without
// a lock: each field is one 32-bit word read and written whole. The block masks
// say which fields hold what the device answered; the others are not values.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace device {

// One bit per block of the live poller (kLiveBlocks), in its order.
inline constexpr uint32_t kStatusBlock = 1u << 0;   // status
inline constexpr uint32_t kMeasureBlock = 1u << 1;  // counter, analog value, supply voltage
inline constexpr uint32_t kDigitalBlock = 1u << 2;  // digital sensor
inline constexpr uint32_t kModeBlock = 1u << 3;     // mode, digital sensor kind
inline constexpr uint32_t kControlBlock = 1u << 4;  // remote lock, thresholds, capture
inline constexpr uint32_t kAllLiveBlocks = 0x1Fu;

// Fields 1..13, the device's values, in record order: type, name and the
// block whose answer holds the field. The one list of them; the record, its
// copy and the field blocks below are made from it.
#define KR370_LIVE_FIELDS(X)                      \
    X(uint32_t, status, kStatusBlock)             \
    X(uint32_t, mode, kModeBlock)                 \
    X(uint32_t, pulseCapture, kControlBlock)      \
    X(int32_t, remoteLock, kControlBlock)         \
    X(uint32_t, pulseCount, kMeasureBlock)        \
    X(int32_t, thresholdHigh, kControlBlock)      \
    X(int32_t, thresholdLow, kControlBlock)       \
    X(int32_t, analogValue, kMeasureBlock)        \
    X(uint32_t, supplyVoltage, kMeasureBlock)     \
    X(uint32_t, digitalSensor, kModeBlock)        \
    X(int32_t, digitalTemperature, kDigitalBlock) \
    X(uint32_t, humidity, kDigitalBlock)          \
    X(int32_t, pressure, kDigitalBlock)

// The block of each field, by the field's name.
struct LiveFieldBlocks {
#define KR370_FIELD_BLOCK(type, name, block) uint32_t name = block;
    KR370_LIVE_FIELDS(KR370_FIELD_BLOCK)
#undef KR370_FIELD_BLOCK
};
inline constexpr LiveFieldBlocks kFieldBlocks{};

struct LiveValues {
#define KR370_ATOMIC_FIELD(type, name, block) std::atomic<type> name{0};
    KR370_LIVE_FIELDS(KR370_ATOMIC_FIELD)
#undef KR370_ATOMIC_FIELD
    std::atomic<uint32_t> firmwareWord{0};
    std::atomic<uint32_t> running{0};
    std::atomic<uint32_t> readCount{0};
    // Blocks answered since the values were last cleared.
    std::atomic<uint32_t> knownBlocks{0};
    // Blocks whose latest read was answered.
    std::atomic<uint32_t> freshBlocks{0};
    // Answered blocks since the record was made; never set back, so a reader
    // can tell whether anything was read since it last looked.
    std::atomic<uint32_t> readSerial{0};

    // Called after block `block`'s fields were stored from an answer.
    void BlockRead(size_t block);
    // Called when a read of block `block` got no usable answer.
    void BlockFailed(size_t block);
    // Forgets every value: fields 1..13 stop being values until read again.
    // The numbers stay (a zero would read as a value the device never sent);
    // firmwareWord, running, readCount and readSerial stay too.
    void ClearValues();
};

// A plain copy of fields 1..13, taken field by field, for code that presents
// or sends one cycle's values; only the fields of `blocks` are values.
struct LiveSnapshot {
#define KR370_PLAIN_FIELD(type, name, block) type name = 0;
    KR370_LIVE_FIELDS(KR370_PLAIN_FIELD)
#undef KR370_PLAIN_FIELD
    uint32_t blocks = kAllLiveBlocks;
};

// The copy, with the known blocks.
LiveSnapshot TakeSnapshot(const LiveValues& values);

inline constexpr uint32_t kStatusIo2 = 1u << 18;
inline constexpr uint32_t kStatusRelayOn = 1u << 19;
inline constexpr uint32_t kStatusSettingsError = 1u << 29;
inline constexpr uint32_t kStatusCalibrationError = 1u << 30;

}  // namespace device
