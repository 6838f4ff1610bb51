#pragma once
// What the live values mean: which quantities each operating mode gives, in
// which unit and with how many decimals, and the analog sensor's fault
// markers. The dashboard, the archive, the gateway and the viewer only format
// what QuantitiesOf gives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/live_values.h"

namespace device {

// Operating modes (register 100).
inline constexpr uint32_t kModePulseCounter = 0;
inline constexpr uint32_t kModeCounterAndIo2 = 1;
inline constexpr uint32_t kModeVoltage = 2;
inline constexpr uint32_t kModeCurrent = 3;
inline constexpr uint32_t kModeNtc = 4;
inline constexpr uint32_t kModePt100 = 5;
inline constexpr uint32_t kModePt1000 = 6;
inline constexpr uint32_t kModeRelayOnly = 7;
inline constexpr uint32_t kModeDigitalSensor = 8;
inline constexpr uint32_t kModeCount = 9;

// Pulse capture modes 0..2 (register 106).
inline constexpr uint32_t kPulseCaptureModes = 3;

// Kinds of digital sensor (register 101): 0 temperature only, 1..3 with
// humidity, 4 with air pressure.
inline constexpr uint32_t kSensorHumidityFirst = 1;
inline constexpr uint32_t kSensorHumidityLast = 3;
inline constexpr uint32_t kSensorPressure = 4;
inline constexpr uint32_t kSensorKinds = 5;

// The analog value of a temperature mode when its sensor is faulty.
inline constexpr int32_t kSensorFaultHigh = 9999;
inline constexpr int32_t kSensorFaultLow = -9999;

// In the order the gateway's live message lists them.
enum class QuantityId : uint8_t {
    Mode,
    PulseCapture,
    PulseCount,
    RelayOn,
    Io2Closed,
    SettingsError,
    CalibrationError,
    RemoteLocked,
    Voltage,
    Current,
    Temperature,  // of the analog sensor
    ThresholdHigh,
    ThresholdLow,
    DigitalSensor,  // its kind
    DigitalTemperature,
    Humidity,
    Pressure,
    SupplyVoltage,
};
inline constexpr size_t kQuantityCount = 18;

enum class QuantityKind : uint8_t {
    Code,      // one of the numbers the device documents (mode, capture mode, sensor kind)
    Count,     // a whole number
    Flag,      // 0 or 1
    Measured,  // the device's integer scaled into a unit
};

enum class Unit : uint8_t { None, Volt, Milliampere, Celsius, Percent, Pascal };

enum class SensorFault : uint8_t { None, ShortCircuit, OpenCircuit };

struct Quantity {
    QuantityId id = QuantityId::Mode;
    QuantityKind kind = QuantityKind::Count;
    // The mode gives this quantity and the blocks it comes from were answered.
    bool present = false;
    // What the mode measures: the count in modes 0 and 1, the analog
    // quantity in 2..6, the digital sensor's in 8.
    bool measured = false;
    // A code among the documented ones; an unknown sensor kind gives no
    // sensor quantities.
    bool known = true;
    // The device's number: a count, a code, 0 or 1, or the measurement in the
    // device's units (tenths of a pascal for the pressure).
    int64_t raw = 0;
    // In `unit`: raw divided by 10^decimals in single precision, the number
    // every output shows. Kept under a sensor fault too.
    double value = 0;
    Unit unit = Unit::None;
    int decimals = 0;
    SensorFault fault = SensorFault::None;
};

struct Quantities {
    std::array<Quantity, kQuantityCount> all;  // in QuantityId order

    const Quantity& operator[](QuantityId id) const { return all[static_cast<size_t>(id)]; }
};

// The quantities of one snapshot. One whose blocks (and, for what the mode
// decides, the mode's block) are not in values.blocks is not present.
Quantities QuantitiesOf(const LiveSnapshot& values);

// Kind, unit and decimals of a quantity in every mode; thresholds take the
// unit and decimals of the mode's quantity, so here they have none.
Quantity QuantityShape(QuantityId id);

// The value with the quantity's decimals in the C conventions ("%.*f"): a
// count or code as a whole number, a flag as 0 or 1.
std::string QuantityText(const Quantity& quantity);

}  // namespace device
