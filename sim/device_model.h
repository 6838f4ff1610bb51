#pragma once
// The register map and behaviour of the simulated device, without any transport.
// Not thread-safe: the server guards it with its own lock.

#include <array>
#include <cstdint>
#include <random>

#include "device/command_codes.h"
#include "sim/sim_server.h"

namespace sim {

// Modbus exception codes the device answers with.
inline constexpr uint8_t kExIllegalFunction = 1;  // also: command refused (no access, remote lock)
inline constexpr uint8_t kExIllegalAddress = 2;
inline constexpr uint8_t kExIllegalValue = 3;
inline constexpr uint8_t kExDeviceFailure = 4;

inline constexpr int kMaxReadCount = 125;

// Device registers the simulator knows beyond the shared command registers.
inline constexpr uint16_t kRegStatusHigh = 2;
inline constexpr uint16_t kRegStatusLow = 3;
inline constexpr uint16_t kRegPulsesHigh = 4;
inline constexpr uint16_t kRegPulsesLow = 5;
inline constexpr uint16_t kRegAnalog = 6;
inline constexpr uint16_t kRegSupply = 7;
inline constexpr uint16_t kRegDigitalTemp = 11;
inline constexpr uint16_t kRegHumidity = 12;
inline constexpr uint16_t kRegPressureHigh = 13;
inline constexpr uint16_t kRegPressureLow = 14;
inline constexpr uint16_t kRegMode = 100;
inline constexpr uint16_t kRegDigitalSensor = 101;
inline constexpr uint16_t kRegRemoteLock = 103;
using device::kRegDevicePasswordFirst;
inline constexpr uint16_t kRegLast = 124;

inline constexpr uint32_t kStatusIo2 = 1u << 18;
inline constexpr uint32_t kStatusRelay = 1u << 19;

class DeviceModel {
public:
    explicit DeviceModel(const SimConfig& cfg);

    static bool InMap(uint16_t reg);
    static bool Writable(uint16_t reg);

    uint16_t Get(uint16_t reg) const { return reg <= kRegLast ? regs_[reg] : 0; }
    // Direct access: no validation, registers outside the map are ignored.
    void Set(uint16_t reg, uint16_t value);

    // Function 03: 0 on success with `out` filled (2 bytes per register, high first),
    // otherwise the exception code.
    uint8_t Read(uint16_t start, uint16_t count, uint8_t* out) const;

    enum class After { Nothing, Restart };
    // Function 06: 0 on success, otherwise the exception code. `after` tells the
    // transport what to do once the answer is out.
    uint8_t Write(uint16_t reg, uint16_t value, After& after);

    // One step of the live registers (called every kTickMs while animating).
    void Tick();
    static constexpr int kTickMs = 100;

    int SavedCount() const { return saved_; }
    int RestartCount() const { return restarts_; }

private:
    bool PasswordMatches() const;
    uint8_t Command(uint16_t code, After& after);
    void SetStatus(uint32_t status);
    uint32_t Status() const;
    void Set32(uint16_t high, uint32_t value);
    uint32_t Get32(uint16_t high) const;
    void SettleLive();
    int Wander(int value, int lo, int hi, int step);

    std::array<uint16_t, kRegLast + 1> regs_{};
    int saved_ = 0;
    int restarts_ = 0;
    unsigned ticks_ = 0;
    std::minstd_rand rng_{370};
};

}  // namespace sim
