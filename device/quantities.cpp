#include "device/quantities.h"

#include <cstdio>
#include <optional>

namespace device {

namespace {

using Q = QuantityId;

struct Shape {
    QuantityId id;
    QuantityKind kind;
    Unit unit;
    int decimals;
    // The blocks of the fields the quantity comes from, with the mode's block
    // for what the mode decides.
    uint32_t blocks;
};

constexpr const LiveFieldBlocks& field = kFieldBlocks;
constexpr uint32_t kByMode = kFieldBlocks.mode;
constexpr QuantityKind kCode = QuantityKind::Code;
constexpr QuantityKind kCount = QuantityKind::Count;
constexpr QuantityKind kFlag = QuantityKind::Flag;
constexpr QuantityKind kMeasured = QuantityKind::Measured;

constexpr std::array<Shape, kQuantityCount> kShapes = {{
    {Q::Mode, kCode, Unit::None, 0, field.mode},
    {Q::PulseCapture, kCode, Unit::None, 0, field.pulseCapture},
    {Q::PulseCount, kCount, Unit::None, 0, field.pulseCount | field.analogValue | kByMode},
    {Q::RelayOn, kFlag, Unit::None, 0, field.status},
    {Q::Io2Closed, kFlag, Unit::None, 0, field.status | kByMode},
    {Q::SettingsError, kFlag, Unit::None, 0, field.status},
    {Q::CalibrationError, kFlag, Unit::None, 0, field.status},
    {Q::RemoteLocked, kFlag, Unit::None, 0, field.remoteLock},
    {Q::Voltage, kMeasured, Unit::Volt, 2, field.analogValue | kByMode},
    {Q::Current, kMeasured, Unit::Milliampere, 2, field.analogValue | kByMode},
    {Q::Temperature, kMeasured, Unit::Celsius, 1, field.analogValue | kByMode},
    {Q::ThresholdHigh, kMeasured, Unit::None, 0, field.thresholdHigh | kByMode},
    {Q::ThresholdLow, kMeasured, Unit::None, 0, field.thresholdLow | kByMode},
    {Q::DigitalSensor, kCode, Unit::None, 0, field.digitalSensor | kByMode},
    {Q::DigitalTemperature, kMeasured, Unit::Celsius, 1,
     field.digitalTemperature | field.digitalSensor | kByMode},
    {Q::Humidity, kMeasured, Unit::Percent, 1, field.humidity | field.digitalSensor | kByMode},
    {Q::Pressure, kMeasured, Unit::Pascal, 1, field.pressure | field.digitalSensor | kByMode},
    {Q::SupplyVoltage, kMeasured, Unit::Volt, 2, field.supplyVoltage},
}};

constexpr bool InIdOrder() {
    for (size_t i = 0; i < kShapes.size(); ++i)
        if (static_cast<size_t>(kShapes[i].id) != i) return false;
    return true;
}
static_assert(InIdOrder());

struct ModeMeaning {
    // What the mode measures; mode 8's are the digital sensor's quantities.
    std::optional<QuantityId> measured;
    // The input's counter is the analog value, not the pulse counter.
    bool countInAnalog = false;
    bool io2 = false;
    // The quantity whose unit and decimals the thresholds take; none: no thresholds.
    std::optional<QuantityId> thresholdsAs;
    // The NTC sensor reports its two faults the other way round.
    bool faultsReversed = false;
};

// Indexed by mode: measured, count in analog, IO2, thresholds as, faults reversed.
const std::array<ModeMeaning, kModeCount> kModes = {{
    {Q::PulseCount, false, false, std::nullopt, false},          // kModePulseCounter
    {Q::PulseCount, true, true, std::nullopt, false},            // kModeCounterAndIo2
    {Q::Voltage, false, false, Q::Voltage, false},               // kModeVoltage
    {Q::Current, false, false, Q::Current, false},               // kModeCurrent
    {Q::Temperature, false, false, Q::Temperature, true},        // kModeNtc
    {Q::Temperature, false, false, Q::Temperature, false},       // kModePt100
    {Q::Temperature, false, false, Q::Temperature, false},       // kModePt1000
    {std::nullopt, false, false, std::nullopt, false},           // kModeRelayOnly
    {std::nullopt, false, false, Q::DigitalTemperature, false},  // kModeDigitalSensor
}};

double Scaled(int64_t raw, int decimals) {
    switch (decimals) {
        case 1:
            return static_cast<double>(static_cast<float>(raw) / 10.0f);
        case 2:
            return static_cast<double>(static_cast<float>(raw) / 100.0f);
        default:
            return static_cast<double>(raw);
    }
}

class Builder {
public:
    explicit Builder(const LiveSnapshot& v) : v_(v) {
        for (const Shape& shape : kShapes)
            out_.all[static_cast<size_t>(shape.id)] = QuantityShape(shape.id);
    }

    // Gives the quantity with the device's number `raw`.
    Quantity& Give(QuantityId id, int64_t raw) {
        Quantity& q = out_.all[static_cast<size_t>(id)];
        const uint32_t blocks = kShapes[static_cast<size_t>(id)].blocks;
        q.present = (v_.blocks & blocks) == blocks;
        q.raw = raw;
        q.value = Scaled(raw, q.decimals);
        return q;
    }

    // A measurement in the unit and decimals of `as`.
    Quantity& GiveAs(QuantityId id, QuantityId as, int64_t raw) {
        Quantity& q = out_.all[static_cast<size_t>(id)];
        const Shape& shape = kShapes[static_cast<size_t>(as)];
        q.unit = shape.unit;
        q.decimals = shape.decimals;
        return Give(id, raw);
    }

    Quantities Done() const { return out_; }

private:
    const LiveSnapshot& v_;
    Quantities out_;
};

bool Bit(uint32_t status, uint32_t mask) {
    return (status & mask) != 0;
}

}  // namespace

Quantity QuantityShape(QuantityId id) {
    const Shape& shape = kShapes.at(static_cast<size_t>(id));
    Quantity q;
    q.id = id;
    q.kind = shape.kind;
    q.unit = shape.unit;
    q.decimals = shape.decimals;
    return q;
}

Quantities QuantitiesOf(const LiveSnapshot& v) {
    Builder b(v);
    b.Give(Q::Mode, v.mode).known = v.mode < kModeCount;
    b.Give(Q::PulseCapture, v.pulseCapture).known = v.pulseCapture < kPulseCaptureModes;
    const ModeMeaning meaning = v.mode < kModeCount ? kModes[v.mode] : ModeMeaning{};

    // The counter runs in every mode; the 16-bit analog value that counts
    // instead in mode 1 is taken as an unsigned 32-bit word.
    b.Give(Q::PulseCount,
           meaning.countInAnalog ? static_cast<uint32_t>(v.analogValue) : v.pulseCount)
        .measured = meaning.measured == Q::PulseCount;
    b.Give(Q::RelayOn, Bit(v.status, kStatusRelayOn));
    if (meaning.io2) b.Give(Q::Io2Closed, Bit(v.status, kStatusIo2));
    b.Give(Q::SettingsError, Bit(v.status, kStatusSettingsError));
    b.Give(Q::CalibrationError, Bit(v.status, kStatusCalibrationError));
    b.Give(Q::RemoteLocked, v.remoteLock != 0);

    // What modes 2..6 measure is the analog value.
    if (meaning.measured && *meaning.measured != Q::PulseCount) {
        Quantity& analog = b.Give(*meaning.measured, v.analogValue);
        analog.measured = true;
        // Which end of the scale means which fault depends on the sensor.
        if (analog.id == Q::Temperature &&
            (v.analogValue == kSensorFaultHigh || v.analogValue == kSensorFaultLow)) {
            const bool high = v.analogValue == kSensorFaultHigh;
            analog.fault = high != meaning.faultsReversed ? SensorFault::OpenCircuit
                                                          : SensorFault::ShortCircuit;
        }
    }
    if (meaning.thresholdsAs) {
        b.GiveAs(Q::ThresholdHigh, *meaning.thresholdsAs, v.thresholdHigh);
        b.GiveAs(Q::ThresholdLow, *meaning.thresholdsAs, v.thresholdLow);
    }

    if (v.mode == kModeDigitalSensor) {
        const uint32_t kind = v.digitalSensor;
        Quantity& sensor = b.Give(Q::DigitalSensor, kind);
        sensor.known = kind < kSensorKinds;
        if (sensor.known) {
            b.Give(Q::DigitalTemperature, v.digitalTemperature).measured = true;
            if (kind >= kSensorHumidityFirst && kind <= kSensorHumidityLast)
                b.Give(Q::Humidity, v.humidity).measured = true;
            if (kind == kSensorPressure) b.Give(Q::Pressure, v.pressure).measured = true;
        }
    }
    b.Give(Q::SupplyVoltage, v.supplyVoltage);
    return b.Done();
}

std::string QuantityText(const Quantity& q) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", q.decimals, q.value);
    return buffer;
}

}  // namespace device
