#pragma once
// The reading model's quantities of one device under the gateway's names,
// with their units: the source of the JSON message and of the Prometheus
// gauges.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/live_values.h"

namespace gateway {

using device::LiveSnapshot;
using device::TakeSnapshot;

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

// The quantities present in the snapshot (device::QuantitiesOf), in the
// model's order.
std::vector<Reading> Readings(const LiveSnapshot& values);

// One live message: {"time":...,"fresh":...,<readings>}. `unixMs` is the time
// the cycle ended; fresh is true when every block was answered in the cycle,
// so that no quantity of the mode is left out.
std::string LiveJson(const LiveSnapshot& values, int64_t unixMs, bool fresh);

// "2024-03-07T10:15:00.250Z"
std::string IsoTimeUtc(int64_t unixMs);

// Escapes a text for a JSON string (quotes not included).
std::string JsonEscape(const std::string& text);

}  // namespace gateway
