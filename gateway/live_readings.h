#pragma once
// The live values of one device as named quantities with their units, decoded
// by mode as the dashboard presents them: the source of the JSON message and
// of the Prometheus gauges.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace device {
struct LiveValues;
}

namespace gateway {

// A plain copy of the thirteen decoded fields, taken field by field.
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

LiveSnapshot TakeSnapshot(const device::LiveValues& values);

struct Reading {
    std::string key;   // JSON key
    std::string unit;  // as the dashboard shows it; empty for counts, states and flags
    // Decimals of the dashboard's text; 0 for whole numbers, -1 for a flag.
    int decimals = 0;
    // The shown value; none for a sensor fault.
    std::optional<double> value;
    std::string fault;       // "short circuit" / "open circuit" of an analog sensor
    std::string metric;      // Prometheus name, base unit in the name
    double metricValue = 0;  // in that base unit
    std::string help;        // one line for # HELP
};

// The quantities the device's mode gives a value to; the others are left out,
// as the dashboard leaves their fields empty.
std::vector<Reading> Readings(const LiveSnapshot& values);

// One live message: {"time":...,"fresh":...,<readings>}. `unixMs` is the time
// the cycle ended; fresh is true when every block of the cycle was answered.
std::string LiveJson(const LiveSnapshot& values, int64_t unixMs, bool fresh);

// "2024-03-07T10:15:00.250Z"
std::string IsoTimeUtc(int64_t unixMs);

// Escapes a text for a JSON string (quotes not included).
std::string JsonEscape(const std::string& text);

}  // namespace gateway
