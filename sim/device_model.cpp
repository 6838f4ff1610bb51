/*
 * Simulates a device's register bank. The constructor sets catalogue defaults and a password, then
 * puts the live values at rest. Read checks that every address in the span is mapped before
 * copying values high byte first. Write accepts only the command and entered-password block and
 * the configuration registers, range-checked through kRanges. A write to the command register runs
 * Command, which requires the entered password to match the device password. Tick advances the
 * pulse counter and moves the live values of the current mode by small random steps inside their
 * bands.
 */
#include "sim/device_model.h"

#include <algorithm>

#include "device/command_codes.h"

namespace sim {
namespace {

// A configuration register's allowed values. With isSigned the raw word is read as int16_t first,
// so 0xFF9D for register 102 means -99, which is accepted.
struct Range {
    uint16_t reg;
    bool isSigned;
    int min, max;
};

// Light validation of configuration writes; registers not listed take any value
// (list choices depend on the language file, the password on the user).
constexpr Range kRanges[] = {
    {100, false, 0, 8},      {101, false, 0, 4},      {102, true, -99, 99}, {103, false, 0, 2},
    {104, true, -500, 2500}, {105, true, -500, 2500}, {106, false, 0, 2},   {107, false, 1, 250},
    {108, false, 1, 65534},  {110, false, 1, 127},
};

// Where each live value wanders, per operating mode.
struct Band {
    int lo, hi, step;
};

// Modes 1–6 fill the band and return true. Any other mode returns false, which the callers treat
// as "analog register reads 0".
bool AnalogBand(uint16_t mode, Band& band) {
    switch (mode) {
        case 1:
            band = {0, 1000, 5};
            return true;  // unscaled number
        case 2:
            band = {0, 1000, 3};
            return true;  // hundredths of a volt
        case 3:
            band = {400, 2000, 5};
            return true;  // hundredths of a milliampere
        case 4:
        case 5:
        case 6:
            band = {150, 350, 2};
            return true;  // tenths of a degree
        default:
            return false;
    }
}

// Bands for the supply voltage and the digital sensor's temperature, humidity and pressure.
constexpr Band kSupply{1150, 1250, 2};
constexpr Band kDigitalTemp{150, 300, 1};
constexpr Band kHumidity{200, 800, 3};
constexpr Band kPressure{990000, 1030000, 50};
constexpr uint16_t kModeDigital = 8;
constexpr unsigned kIo2ToggleTicks = 20;

// Integer midpoint; kSupply gives (1150 + 1250) / 2 = 1200.
int Center(const Band& b) {
    return (b.lo + b.hi) / 2;
}

}  // namespace

DeviceModel::DeviceModel(const SimConfig& cfg) {
    regs_[device::kRegDeviceType] = cfg.deviceType;
    regs_[device::kRegFirmware] = cfg.firmware;
    regs_[kRegSupply] = static_cast<uint16_t>(Center(kSupply));
    // Catalogue defaults of the configuration registers.
    regs_[kRegMode] = cfg.mode;
    // Other configuration registers not set here keep the value regs_ starts with.
    regs_[104] = 250;
    regs_[107] = 100;
    regs_[108] = 8000;
    regs_[110] = cfg.unitId;
    regs_[111] = 3;
    regs_[113] = 3;
    const char* password = "pakto";
    for (int i = 0; password[i] != '\0'; ++i)
        regs_[kRegDevicePasswordFirst + i] = static_cast<uint8_t>(password[i]);
    // Runs last so the live registers match the mode just taken from cfg.
    SettleLive();
}

// Registers 0–7 and 11–14, the command through the entered-password block, and the mode through
// kRegLast. Reads of anything else fail with an illegal address, and Set ignores them.
bool DeviceModel::InMap(uint16_t reg) {
    return reg <= 7 || (reg >= 11 && reg <= 14) ||
           (reg >= device::kRegCommand &&
            reg < device::kRegPasswordFirst + device::kPasswordRegisters) ||
           (reg >= kRegMode && reg <= kRegLast);
}

// The map without 0–7 and 11–14, which only Set can change.
bool DeviceModel::Writable(uint16_t reg) {
    return (reg >= device::kRegCommand &&
            reg < device::kRegPasswordFirst + device::kPasswordRegisters) ||
           (reg >= kRegMode && reg <= kRegLast);
}

void DeviceModel::Set(uint16_t reg, uint16_t value) {
    if (InMap(reg)) regs_[reg] = value;
}

uint8_t DeviceModel::Read(uint16_t start, uint16_t count, uint8_t* out) const {
    // A bad count fails as an illegal value before any address is checked.
    if (count == 0 || count > kMaxReadCount) return kExIllegalValue;
    // Every address is checked before anything is copied, so a failing read leaves out untouched.
    // reg is an int, so start + i is compared with kRegLast without wrapping.
    for (int i = 0; i < count; ++i) {
        int reg = start + i;
        if (reg > kRegLast || !InMap(static_cast<uint16_t>(reg))) return kExIllegalAddress;
    }
    for (int i = 0; i < count; ++i) {
        uint16_t v = regs_[start + i];
        // Big-endian: 0x04B0 gives 0x04, then 0xB0.
        out[2 * i] = static_cast<uint8_t>(v >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
    }
    return 0;
}

uint8_t DeviceModel::Write(uint16_t reg, uint16_t value, After& after) {
    // Reset first so every failure path reports Nothing.
    after = After::Nothing;
    if (reg > kRegLast || !Writable(reg)) return kExIllegalAddress;
    // Command values bypass the range table and are not stored in the register.
    if (reg == device::kRegCommand) return Command(value, after);
    for (const Range& r : kRanges) {
        if (r.reg != reg) continue;
        // For unsigned register 107, a 0 fails its minimum of 1; registers absent from the table
        // take any value.
        int v = r.isSigned ? static_cast<int16_t>(value) : value;
        if (v < r.min || v > r.max) return kExIllegalValue;
    }
    regs_[reg] = value;
    return 0;
}

// The device keeps one character per register in the low byte, so only the low
// bytes are compared: a character sent as a signed byte (0xFFE9) matches its
// unsigned form (0x00E9).
bool DeviceModel::PasswordMatches() const {
    for (int i = 0; i < device::kPasswordRegisters; ++i) {
        if ((regs_[device::kRegPasswordFirst + i] & 0xFF) !=
            (regs_[kRegDevicePasswordFirst + i] & 0xFF))
            return false;
    }
    return true;
}

uint8_t DeviceModel::Command(uint16_t code, After& after) {
    if (!PasswordMatches()) return kExIllegalFunction;
    switch (code) {
        case device::kCmdProbe:
            return 0;
        case device::kCmdLoadOn:
        case device::kCmdLoadOff:
            // A non-zero remote lock refuses both load commands. Only the relay bit changes.
            if (regs_[kRegRemoteLock] != 0) return kExIllegalFunction;
            SetStatus(code == device::kCmdLoadOn ? Status() | kStatusRelay
                                                 : Status() & ~kStatusRelay);
            return 0;
        case device::kCmdSaveParameters:
            // Only counts saves; no register changes.
            ++saved_;
            return 0;
        case device::kCmdResetPulseCounter:
            // Clears both halves of the 32-bit pulse counter.
            Set32(kRegPulsesHigh, 0);
            return 0;
        case device::kCmdRestart:
            // A restart forgets the volatile state: relay, counter, entered password.
            ++restarts_;
            SetStatus(0);
            Set32(kRegPulsesHigh, 0);
            for (int i = 0; i < device::kPasswordRegisters; ++i)
                regs_[device::kRegPasswordFirst + i] = 0;
            after = After::Restart;
            return 0;
        default:
            return kExIllegalValue;
    }
}

uint32_t DeviceModel::Get32(uint16_t high) const {
    return static_cast<uint32_t>(regs_[high]) << 16 | regs_[high + 1];
}

void DeviceModel::Set32(uint16_t high, uint32_t value) {
    regs_[high] = static_cast<uint16_t>(value >> 16);
    regs_[high + 1] = static_cast<uint16_t>(value & 0xFFFF);
}

uint32_t DeviceModel::Status() const {
    return Get32(kRegStatusHigh);
}
void DeviceModel::SetStatus(uint32_t status) {
    Set32(kRegStatusHigh, status);
}

// A value outside the band snaps to its midpoint. Otherwise it moves by a random delta from -step
// to step and is clamped: with step 5, rng % 11 − 5 gives -5 to 5.
int DeviceModel::Wander(int value, int lo, int hi, int step) {
    if (value < lo || value > hi) return (lo + hi) / 2;
    int delta = static_cast<int>(rng_() % static_cast<unsigned>(2 * step + 1)) - step;
    return std::clamp(value + delta, lo, hi);
}

// Puts the live registers of the current mode at their resting values.
void DeviceModel::SettleLive() {
    Band band;
    // Modes without an analog band leave the analog register at 0.
    regs_[kRegAnalog] = AnalogBand(regs_[kRegMode], band) ? static_cast<uint16_t>(Center(band)) : 0;
    // Digital values are set only in digital mode. Humidity is set only for sensor kinds 1–3 and
    // pressure only for kind 4; other kinds get 0.
    if (regs_[kRegMode] == kModeDigital) {
        uint16_t kind = regs_[kRegDigitalSensor];
        regs_[kRegDigitalTemp] = static_cast<uint16_t>(Center(kDigitalTemp));
        regs_[kRegHumidity] =
            (kind >= 1 && kind <= 3) ? static_cast<uint16_t>(Center(kHumidity)) : 0;
        Set32(kRegPressureHigh, kind == 4 ? static_cast<uint32_t>(Center(kPressure)) : 0);
    }
}

void DeviceModel::Tick() {
    ++ticks_;
    uint16_t mode = regs_[kRegMode];
    // The counter grows by 1 to 3 each tick.
    Set32(kRegPulsesHigh, Get32(kRegPulsesHigh) + 1 + rng_() % 3);

    Band band;
    if (AnalogBand(mode, band)) {
        // Read as signed, so a word with the top bit set counts as negative, falls outside the
        // band and snaps to its centre.
        int16_t v = static_cast<int16_t>(regs_[kRegAnalog]);
        regs_[kRegAnalog] = static_cast<uint16_t>(Wander(v, band.lo, band.hi, band.step));
    } else {
        regs_[kRegAnalog] = 0;
    }
    regs_[kRegSupply] =
        static_cast<uint16_t>(Wander(regs_[kRegSupply], kSupply.lo, kSupply.hi, kSupply.step));

    // In mode 1 the IO2 status bit flips every 20 ticks.
    if (mode == 1 && ticks_ % kIo2ToggleTicks == 0) SetStatus(Status() ^ kStatusIo2);

    if (mode == kModeDigital) {
        uint16_t kind = regs_[kRegDigitalSensor];
        int16_t t = static_cast<int16_t>(regs_[kRegDigitalTemp]);
        regs_[kRegDigitalTemp] =
            static_cast<uint16_t>(Wander(t, kDigitalTemp.lo, kDigitalTemp.hi, kDigitalTemp.step));
        regs_[kRegHumidity] = (kind >= 1 && kind <= 3)
                                  ? static_cast<uint16_t>(Wander(regs_[kRegHumidity], kHumidity.lo,
                                                                 kHumidity.hi, kHumidity.step))
                                  : 0;
        // Read as signed so Wander can compare it with the band; the band's values fit in 32 bits.
        int32_t p = static_cast<int32_t>(Get32(kRegPressureHigh));
        Set32(kRegPressureHigh, kind == 4 ? static_cast<uint32_t>(Wander(
                                                p, kPressure.lo, kPressure.hi, kPressure.step))
                                          : 0);
    } else {
        // Leaving digital mode zeroes the digital values on the next tick.
        regs_[kRegDigitalTemp] = 0;
        regs_[kRegHumidity] = 0;
        Set32(kRegPressureHigh, 0);
    }
}

}  // namespace sim
