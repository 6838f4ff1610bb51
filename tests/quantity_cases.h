#pragma once
// What the live values mean in every mode, the sensor faults included: one
// table for the reading model's test and for the tests of what the dashboard,
// the archive, the viewer and the gateway make of the same values, so that a
// change of meaning shows in all of them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "device/quantities.h"

namespace testing_support {

// What a row says beyond its text.
enum QuantityNote : uint8_t {
    kPlain = 0,
    kMeasured = 1,  // what the mode measures
    kUnknown = 2,   // a code outside the documented ones
    kShortCircuit = 4,
    kOpenCircuit = 8,
};

struct ExpectedQuantity {
    device::QuantityId id;
    std::string text;  // the value with its decimals
    device::Unit unit = device::Unit::None;
    uint8_t notes = kPlain;
};

struct QuantityCase {
    const char* what;
    uint32_t mode;
    uint32_t sensor;  // digital sensor kind
    int32_t analog;
    bool io2;  // input IO2 closed
    // The quantities that depend on the mode; kEveryMode completes them.
    std::vector<ExpectedQuantity> byMode;
};

// The other fields are the same in every case and differ from each other, so
// a quantity taken from the wrong field shows: status relay on and calibration
// error, capture mode 1, not locked, 777 pulses, thresholds 1234 and -250,
// supply 2410, digital temperature -52, humidity 456, pressure 1013250.
inline device::LiveSnapshot CaseValues(const QuantityCase& c) {
    device::LiveSnapshot v;
    v.status =
        device::kStatusRelayOn | device::kStatusCalibrationError | (c.io2 ? device::kStatusIo2 : 0);
    v.mode = c.mode;
    v.pulseCapture = 1;
    v.pulseCount = 777;
    v.thresholdHigh = 1234;
    v.thresholdLow = -250;
    v.analogValue = c.analog;
    v.supplyVoltage = 2410;
    v.digitalSensor = c.sensor;
    v.digitalTemperature = -52;
    v.humidity = 456;
    v.pressure = 1013250;
    return v;
}

// The same values in the record the poller fills.
inline void StoreCaseValues(const QuantityCase& c, device::LiveValues& values) {
    const device::LiveSnapshot v = CaseValues(c);
#define KR370_STORE_FIELD(type, name, block) values.name = v.name;
    KR370_LIVE_FIELDS(KR370_STORE_FIELD)
#undef KR370_STORE_FIELD
}

namespace quantity_rows {
using Q = device::QuantityId;
using U = device::Unit;

// Given in every mode, from the fields CaseValues fixes.
inline const std::vector<ExpectedQuantity> kEveryMode = {
    {Q::PulseCapture, "1"},     {Q::RelayOn, "1"},      {Q::SettingsError, "0"},
    {Q::CalibrationError, "1"}, {Q::RemoteLocked, "0"}, {Q::SupplyVoltage, "24.10", U::Volt},
};

inline const std::vector<ExpectedQuantity> kVoltThresholds = {
    {Q::ThresholdHigh, "12.34", U::Volt},
    {Q::ThresholdLow, "-2.50", U::Volt},
};
inline const std::vector<ExpectedQuantity> kMilliampereThresholds = {
    {Q::ThresholdHigh, "12.34", U::Milliampere},
    {Q::ThresholdLow, "-2.50", U::Milliampere},
};
inline const std::vector<ExpectedQuantity> kCelsiusThresholds = {
    {Q::ThresholdHigh, "123.4", U::Celsius},
    {Q::ThresholdLow, "-25.0", U::Celsius},
};

inline std::vector<ExpectedQuantity> Join(std::vector<ExpectedQuantity> a,
                                          const std::vector<ExpectedQuantity>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The analog temperature of modes 4..6 with the thresholds in degrees.
inline std::vector<ExpectedQuantity> AnalogTemperature(uint32_t mode, const char* text,
                                                       uint8_t notes = kPlain) {
    return Join({{Q::Mode, std::to_string(mode)},
                 {Q::PulseCount, "777"},
                 {Q::Temperature, text, U::Celsius, static_cast<uint8_t>(kMeasured | notes)}},
                kCelsiusThresholds);
}

// Mode 8 with a sensor kind, its quantities after the thresholds.
inline std::vector<ExpectedQuantity> Digital(const char* kind,
                                             const std::vector<ExpectedQuantity>& sensor,
                                             uint8_t kindNotes = kPlain) {
    return Join(Join({{Q::Mode, "8"}, {Q::PulseCount, "777"}}, kCelsiusThresholds),
                Join({{Q::DigitalSensor, kind, U::None, kindNotes}}, sensor));
}

inline const ExpectedQuantity kDigitalTemperature = {Q::DigitalTemperature, "-5.2", U::Celsius,
                                                     kMeasured};
}  // namespace quantity_rows

inline const std::vector<QuantityCase>& QuantityCases() {
    using namespace quantity_rows;
    static const std::vector<QuantityCase> cases = {
        {"mode 0 counts pulses",
         0,
         0,
         1234,
         false,
         {{Q::Mode, "0"}, {Q::PulseCount, "777", U::None, kMeasured}}},
        {"mode 1 counts in the analog value, unsigned",
         1,
         0,
         -5,
         true,
         {{Q::Mode, "1"}, {Q::PulseCount, "4294967291", U::None, kMeasured}, {Q::Io2Closed, "1"}}},
        {"mode 1 with IO2 open",
         1,
         0,
         3000,
         false,
         {{Q::Mode, "1"}, {Q::PulseCount, "3000", U::None, kMeasured}, {Q::Io2Closed, "0"}}},
        {"mode 2 voltage, IO2 ignored", 2, 0, -5, true,
         Join({{Q::Mode, "2"}, {Q::PulseCount, "777"}, {Q::Voltage, "-0.05", U::Volt, kMeasured}},
              kVoltThresholds)},
        {"mode 2 takes 9999 as a voltage", 2, 0, 9999, false,
         Join({{Q::Mode, "2"}, {Q::PulseCount, "777"}, {Q::Voltage, "99.99", U::Volt, kMeasured}},
              kVoltThresholds)},
        {"mode 3 current", 3, 0, 1234, false,
         Join({{Q::Mode, "3"},
               {Q::PulseCount, "777"},
               {Q::Current, "12.34", U::Milliampere, kMeasured}},
              kMilliampereThresholds)},
        {"mode 4 temperature", 4, 0, 235, false, AnalogTemperature(4, "23.5")},
        {"mode 4 9999: short circuit", 4, 0, 9999, false,
         AnalogTemperature(4, "999.9", kShortCircuit)},
        {"mode 4 -9999: open circuit", 4, 0, -9999, false,
         AnalogTemperature(4, "-999.9", kOpenCircuit)},
        {"mode 5 9999: open circuit", 5, 0, 9999, false,
         AnalogTemperature(5, "999.9", kOpenCircuit)},
        {"mode 5 -9999: short circuit", 5, 0, -9999, false,
         AnalogTemperature(5, "-999.9", kShortCircuit)},
        {"mode 6 9999: open circuit", 6, 0, 9999, false,
         AnalogTemperature(6, "999.9", kOpenCircuit)},
        {"mode 6 -9999: short circuit", 6, 0, -9999, false,
         AnalogTemperature(6, "-999.9", kShortCircuit)},
        {"mode 6 9998 is a temperature", 6, 0, 9998, false, AnalogTemperature(6, "999.8")},
        {"mode 7 relay only", 7, 0, 1234, false, {{Q::Mode, "7"}, {Q::PulseCount, "777"}}},
        {"mode 8 temperature only", 8, 0, 1234, false, Digital("0", {kDigitalTemperature})},
        {"mode 8 with humidity, first kind", 8, 1, 1234, false,
         Digital("1", {kDigitalTemperature, {Q::Humidity, "45.6", U::Percent, kMeasured}})},
        {"mode 8 with humidity, last kind", 8, 3, 1234, false,
         Digital("3", {kDigitalTemperature, {Q::Humidity, "45.6", U::Percent, kMeasured}})},
        {"mode 8 with pressure", 8, 4, 1234, false,
         Digital("4", {kDigitalTemperature, {Q::Pressure, "101325.0", U::Pascal, kMeasured}})},
        {"mode 8 unknown sensor kind", 8, 5, 1234, false, Digital("5", {}, kUnknown)},
        {"mode 9 unknown",
         9,
         0,
         1234,
         false,
         {{Q::Mode, "9", U::None, kUnknown}, {Q::PulseCount, "777"}}},
    };
    return cases;
}

// Every quantity a case gives, in QuantityId order.
inline std::vector<ExpectedQuantity> ExpectedQuantities(const QuantityCase& c) {
    std::vector<ExpectedQuantity> all = quantity_rows::Join(c.byMode, quantity_rows::kEveryMode);
    std::stable_sort(
        all.begin(), all.end(),
        [](const ExpectedQuantity& a, const ExpectedQuantity& b) { return a.id < b.id; });
    return all;
}

// The row of `id` in `rows`, or null when the case does not give it.
inline const ExpectedQuantity* FindRow(const std::vector<ExpectedQuantity>& rows,
                                       device::QuantityId id) {
    for (const ExpectedQuantity& r : rows)
        if (r.id == id) return &r;
    return nullptr;
}

}  // namespace testing_support
