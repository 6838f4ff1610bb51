#pragma once
// The dashboard's record of live device values. Three threads share it without
// a lock: each field is one 32-bit word read and written whole.

#include <atomic>
#include <cstdint>

namespace device {

struct LiveValues {
    std::atomic<uint32_t> status{0};
    std::atomic<uint32_t> mode{0};
    std::atomic<uint32_t> pulseCapture{0};
    std::atomic<int32_t> remoteLock{0};
    std::atomic<uint32_t> pulseCount{0};
    std::atomic<int32_t> thresholdHigh{0};
    std::atomic<int32_t> thresholdLow{0};
    std::atomic<int32_t> analogValue{0};
    std::atomic<uint32_t> supplyVoltage{0};
    std::atomic<uint32_t> digitalSensor{0};
    std::atomic<int32_t> digitalTemperature{0};
    std::atomic<uint32_t> humidity{0};
    std::atomic<int32_t> pressure{0};
    std::atomic<uint32_t> firmwareWord{0};
    std::atomic<uint32_t> running{0};
    std::atomic<uint32_t> readCount{0};

    // Fields 1..13 to zero; firmwareWord, running and readCount stay.
    void ClearValues();
};

// A plain copy of fields 1..13, taken field by field, for code that presents
// or sends one cycle's values.
struct LiveSnapshot {
    uint32_t status = 0;
    uint32_t mode = 0;
    uint32_t pulseCapture = 0;
    int32_t remoteLock = 0;
    uint32_t pulseCount = 0;
    int32_t thresholdHigh = 0;
    int32_t thresholdLow = 0;
    int32_t analogValue = 0;
    uint32_t supplyVoltage = 0;
    uint32_t digitalSensor = 0;
    int32_t digitalTemperature = 0;
    uint32_t humidity = 0;
    int32_t pressure = 0;
};

LiveSnapshot TakeSnapshot(const LiveValues& values);

inline constexpr uint32_t kStatusIo2 = 1u << 18;
inline constexpr uint32_t kStatusRelayOn = 1u << 19;
inline constexpr uint32_t kStatusSettingsError = 1u << 29;
inline constexpr uint32_t kStatusCalibrationError = 1u << 30;

}  // namespace device
