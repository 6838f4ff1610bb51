/*
 * Checks that QuantitiesOf turns one LiveSnapshot into a fixed list of quantities, each keeping
 * its slot's id, a presence flag, a kind, display text, unit, measured, known and fault flags, and
 * the device's own number. The main test compares every slot with the shared case table from
 * tests/quantity_cases.h. The others check which answered blocks a quantity needs, kinds fixed per
 * id, single-precision scaling beside the kept raw value, and unknown codes shown by their number.
 */
#include "device/quantities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/quantity_cases.h"

namespace {

using device::QuantitiesOf;
using device::Quantity;
using device::QuantityId;
using device::SensorFault;
using testing_support::ExpectedQuantity;

// Indexed by the numeric value of QuantityId, so the order must follow the enum; the static_assert
// below only checks the count.
const char* const kNames[] = {
    "Mode",          "PulseCapture",     "PulseCount",   "RelayOn",       "Io2Closed",
    "SettingsError", "CalibrationError", "RemoteLocked", "Voltage",       "Current",
    "Temperature",   "ThresholdHigh",    "ThresholdLow", "DigitalSensor", "DigitalTemperature",
    "Humidity",      "Pressure",         "SupplyVoltage"};
static_assert(std::size(kNames) == device::kQuantityCount);

// No bounds check: an id at or above kQuantityCount would read past kNames.
std::string Name(QuantityId id) {
    return kNames[static_cast<size_t>(id)];
}

// A short circuit wins when a row carries both fault bits.
SensorFault FaultOf(uint8_t notes) {
    if (notes & testing_support::kShortCircuit) return SensorFault::ShortCircuit;
    if (notes & testing_support::kOpenCircuit) return SensorFault::OpenCircuit;
    return SensorFault::None;
}

// Names of the present quantities, in order.
std::string Present(const device::Quantities& q) {
    // Names are joined by single spaces with none leading, so no present quantity gives "", as the
    // last OnlyFromAnsweredBlocks case expects.
    std::string names;
    for (const Quantity& x : q.all) {
        if (!x.present) continue;
        if (!names.empty()) names += ' ';
        names += Name(x.id);
    }
    return names;
}

TEST(Quantities, EveryModeAsTheTableSays) {
    for (const auto& c : testing_support::QuantityCases()) {
        const device::Quantities got = QuantitiesOf(testing_support::CaseValues(c));
        const std::vector<ExpectedQuantity> rows = testing_support::ExpectedQuantities(c);
        for (const Quantity& q : got.all) {
            const std::string where = std::string(c.what) + ": " + Name(q.id);
            const ExpectedQuantity* row = testing_support::FindRow(rows, q.id);
            // A quantity must be present exactly when the table has a row for it.
            EXPECT_EQ(q.present, row != nullptr) << where;
            // Once presence disagrees it is already reported, so the details are compared only
            // when both sides agree it is present.
            if (row == nullptr || !q.present) continue;
            EXPECT_EQ(device::QuantityText(q), row->text) << where;
            EXPECT_EQ(q.unit, row->unit) << where;
            EXPECT_EQ(q.measured, (row->notes & testing_support::kMeasured) != 0) << where;
            EXPECT_EQ(q.known, (row->notes & testing_support::kUnknown) == 0) << where;
            EXPECT_EQ(q.fault, FaultOf(row->notes)) << where;
        }
    }
}

TEST(Quantities, KindsDecideHowOutputsShowThem) {
    using K = device::QuantityKind;
    const device::Quantities q = QuantitiesOf(
        testing_support::CaseValues({"mode 2", device::kModeVoltage, 0, 1234, false, {}}));
    const std::vector<std::pair<QuantityId, K>> kinds = {
        {QuantityId::Mode, K::Code},
        {QuantityId::PulseCapture, K::Code},
        {QuantityId::DigitalSensor, K::Code},
        {QuantityId::PulseCount, K::Count},
        {QuantityId::RelayOn, K::Flag},
        {QuantityId::Io2Closed, K::Flag},
        {QuantityId::SettingsError, K::Flag},
        {QuantityId::CalibrationError, K::Flag},
        {QuantityId::RemoteLocked, K::Flag},
        {QuantityId::Voltage, K::Measured},
        {QuantityId::ThresholdLow, K::Measured},
        {QuantityId::SupplyVoltage, K::Measured},
    };
    // A kind belongs to the id, so one snapshot is enough; q[id].id also checks that each slot
    // holds its own quantity.
    for (const auto& [id, kind] : kinds) {
        EXPECT_EQ(q[id].kind, kind) << Name(id);
        EXPECT_EQ(q[id].id, id);
    }
}

// A quantity comes only from answered blocks, and what the mode decides only
// with the mode's block as well.
TEST(Quantities, OnlyFromAnsweredBlocks) {
    struct Case {
        // missing is a mask of block bits taken out of kAllLiveBlocks: 0 keeps every block,
        // kAllLiveBlocks leaves none.
        uint32_t mode, sensor, missing;
        std::string present;
    };
    const std::string flags = "RelayOn SettingsError CalibrationError";
    const Case cases[] = {
        {1, 0, device::kStatusBlock, "Mode PulseCapture PulseCount RemoteLocked SupplyVoltage"},
        {1, 0, device::kMeasureBlock,
         "Mode PulseCapture RelayOn Io2Closed SettingsError CalibrationError RemoteLocked"},
        {1, 0, device::kModeBlock, "PulseCapture " + flags + " RemoteLocked SupplyVoltage"},
        {8, 4, device::kDigitalBlock,
         "Mode PulseCapture PulseCount " + flags +
             " RemoteLocked ThresholdHigh ThresholdLow DigitalSensor SupplyVoltage"},
        {8, 4, device::kControlBlock,
         "Mode PulseCount " + flags + " DigitalSensor DigitalTemperature Pressure SupplyVoltage"},
        {8, 4, device::kModeBlock, "PulseCapture " + flags + " RemoteLocked SupplyVoltage"},
        {8, 4, 0,
         "Mode PulseCapture PulseCount " + flags +
             " RemoteLocked ThresholdHigh ThresholdLow DigitalSensor DigitalTemperature Pressure "
             "SupplyVoltage"},
        {8, 4, device::kAllLiveBlocks, ""},
    };
    for (const Case& c : cases) {
        device::LiveSnapshot v =
            testing_support::CaseValues({"", c.mode, c.sensor, 1234, true, {}});
        // Example: mode 1 without kModeBlock keeps PulseCapture, the flags, RemoteLocked and
        // SupplyVoltage, while Mode and everything the mode decides drop out.
        v.blocks = device::kAllLiveBlocks & ~c.missing;
        EXPECT_EQ(Present(QuantitiesOf(v)), c.present)
            << "mode " << c.mode << " missing " << c.missing;
    }
}

// Scaled values are divided in single precision, whole numbers are not
// rounded through it, and the device's own number stays beside the value.
TEST(Quantities, NumbersAsTheDeviceMeansThem) {
    device::LiveSnapshot v;
    v.mode = device::kModeDigitalSensor;
    v.digitalSensor = device::kSensorPressure;
    // The largest 32-bit count must come out exact, as counts are not rounded through single
    // precision.
    v.pulseCount = 4294967295u;
    v.supplyVoltage = 16777217;  // no single-precision form: 16777216 before dividing
    v.pressure = -5;
    v.thresholdHigh = -1;
    const device::Quantities q = QuantitiesOf(v);
    EXPECT_EQ(device::QuantityText(q[QuantityId::PulseCount]), "4294967295");
    EXPECT_EQ(device::QuantityText(q[QuantityId::SupplyVoltage]), "167772.16");
    // Pressure and the thresholds scale by a tenth: -5 reads "-0.5", -1 reads "-0.1", while raw
    // keeps -5.
    EXPECT_EQ(device::QuantityText(q[QuantityId::Pressure]), "-0.5");
    EXPECT_EQ(q[QuantityId::Pressure].raw, -5);
    EXPECT_EQ(device::QuantityText(q[QuantityId::ThresholdHigh]), "-0.1");
    EXPECT_EQ(q[QuantityId::SupplyVoltage].value, static_cast<double>(16777216.0f / 100.0f));

    // A sensor fault keeps the number beside the fault.
    v.mode = device::kModeNtc;
    // kSensorFaultHigh reads as a short circuit, yet raw 9999 and its text "999.9" are still
    // given.
    v.analogValue = device::kSensorFaultHigh;
    const Quantity t = QuantitiesOf(v)[QuantityId::Temperature];
    EXPECT_EQ(t.fault, SensorFault::ShortCircuit);
    EXPECT_EQ(t.raw, 9999);
    EXPECT_EQ(device::QuantityText(t), "999.9");
}

// An unknown capture mode is given with its number, as an unknown mode is.
TEST(Quantities, UnknownCodesKeepTheirNumber) {
    // Even a default snapshot gives PulseCapture as present; only codes below kPulseCaptureModes
    // count as known, and raw keeps the code, up to 0xFFFFFFFF.
    for (uint32_t capture : {0u, 2u, 3u, 0xFFFFFFFFu}) {
        device::LiveSnapshot v;
        v.pulseCapture = capture;
        const Quantity q = QuantitiesOf(v)[QuantityId::PulseCapture];
        EXPECT_TRUE(q.present);
        EXPECT_EQ(q.known, capture < device::kPulseCaptureModes) << capture;
        EXPECT_EQ(q.raw, capture);
    }
    device::LiveSnapshot v;
    // An unknown mode shows its decimal number, and PulseCount is then not counted as measured.
    v.mode = 0xFFFFFFFFu;
    const device::Quantities q = QuantitiesOf(v);
    EXPECT_FALSE(q[QuantityId::Mode].known);
    EXPECT_EQ(device::QuantityText(q[QuantityId::Mode]), "4294967295");
    EXPECT_FALSE(q[QuantityId::PulseCount].measured);
}

}  // namespace
