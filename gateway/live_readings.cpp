/*
 * Turns the quantities that device::QuantitiesOf gives for a snapshot into the gateway's named
 * readings and into one JSON live message. Each quantity's id indexes kNaming for its key,
 * Prometheus name and help line. Its unit goes through NamingOf for the shown text, the base-unit
 * suffix and the factor to that base unit. Readings builds full Reading records for the metrics.
 * LiveJson writes the JSON straight from the quantities with the same escaping and fixed-notation
 * helpers that JsonEscape uses, and it stamps the message with a UTC time to the millisecond.
 */
#include "gateway/live_readings.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "device/quantities.h"

namespace gateway {

namespace {

using device::QuantityId;

// What the gateway calls each quantity. A threshold's metric ends in the base
// unit of the mode's quantity.
struct Naming {
    const char* key;
    // For the two thresholds this is only a prefix; ReadingOf appends the unit's base suffix.
    const char* metric;
    const char* help;
};

// Indexed by static_cast<size_t>(q.id), so entry n must describe the quantity whose id is n; the
// array has exactly kQuantityCount entries.
constexpr std::array<Naming, device::kQuantityCount> kNaming = {{
    {"mode", "kr370_mode", "Operating mode, 0..8."},
    {"pulseCapture", "kr370_pulse_capture_mode", "Pulse capture mode."},
    {"pulseCount", "kr370_pulses", "Pulse counter of the device."},
    {"relayOn", "kr370_relay_on", "Load relay switched on."},
    {"io2Closed", "kr370_input_io2_closed", "Input IO2 closed."},
    {"settingsError", "kr370_settings_error", "Device settings error."},
    {"calibrationError", "kr370_calibration_error", "Device calibration error."},
    {"remoteLocked", "kr370_remote_locked", "Remote switching of the relay denied."},
    {"voltage", "kr370_analog_voltage_volts", "Voltage at the analog input."},
    {"current", "kr370_analog_current_amperes", "Current at the analog input."},
    {"temperature", "kr370_analog_temperature_celsius", "Temperature of the analog sensor."},
    {"thresholdHigh", "kr370_threshold_high_", "Upper threshold of the measured quantity."},
    {"thresholdLow", "kr370_threshold_low_", "Lower threshold of the measured quantity."},
    {"digitalSensor", "kr370_digital_sensor_kind", "Kind of the digital sensor."},
    {"digitalTemperature", "kr370_digital_temperature_celsius",
     "Temperature of the digital sensor."},
    {"humidity", "kr370_relative_humidity_ratio", "Relative humidity of the digital sensor."},
    {"pressure", "kr370_air_pressure_pascals", "Air pressure of the digital sensor."},
    {"supplyVoltage", "kr370_supply_voltage_volts", "Supply voltage of the device."},
}};

// The unit as the dashboard shows it, and the metrics' base unit.
struct UnitNaming {
    const char* text;
    const char* baseSuffix;
    // Factor from the shown unit to the metric's base unit: 12.5 mA times 0.001 gives 0.0125
    // amperes.
    double toBase;
};

// Unit::None, and any value the switch does not name, gives empty text and suffix with factor 1;
// LiveJson writes such a quantity as a bare number.
UnitNaming NamingOf(device::Unit unit) {
    switch (unit) {
        case device::Unit::Volt:
            return {"V", "volts", 1.0};
        case device::Unit::Milliampere:
            return {"mA", "amperes", 0.001};
        case device::Unit::Celsius:
            return {"°C", "celsius", 1.0};
        case device::Unit::Percent:
            // A shown 55 % becomes 0.55 in the ratio metric.
            return {"%", "ratio", 0.01};
        case device::Unit::Pascal:
            return {"Pa", "pascals", 1.0};
        case device::Unit::None:
            break;
    }
    return {"", "", 1.0};
}

// Gives empty text for SensorFault::None; callers ask for the text only when there is a fault.
const char* FaultText(device::SensorFault fault) {
    switch (fault) {
        case device::SensorFault::ShortCircuit:
            return "short circuit";
        case device::SensorFault::OpenCircuit:
            return "open circuit";
        case device::SensorFault::None:
            break;
    }
    return "";
}

Reading ReadingOf(const device::Quantity& q) {
    const Naming& naming = kNaming[static_cast<size_t>(q.id)];
    const UnitNaming unit = NamingOf(q.unit);
    Reading r;
    r.key = naming.key;
    r.unit = unit.text;
    // -1 marks a flag, as Reading's decimals defines; other kinds keep the model's decimals.
    r.decimals = q.kind == device::QuantityKind::Flag ? -1 : q.decimals;
    r.metric = naming.metric;
    // A threshold takes the unit of the mode's quantity, so its metric name is completed here:
    // kr370_threshold_high_ with a mA unit becomes kr370_threshold_high_amperes.
    if (q.id == QuantityId::ThresholdHigh || q.id == QuantityId::ThresholdLow)
        r.metric += unit.baseSuffix;
    // Filled from q.value even when the sensor reports a fault, while value below stays empty in
    // that case.
    r.metricValue = q.value * unit.toBase;
    r.help = naming.help;
    // Exactly one of value and fault is set: a faulted quantity has no shown value but a fault
    // text instead.
    if (q.fault == device::SensorFault::None) {
        r.value = q.value;
    } else {
        r.fault = FaultText(q.fault);
    }
    return r;
}

}  // namespace

// Quantities not marked present are skipped, so the vector's length varies; its order is that of
// QuantitiesOf(...).all.
std::vector<Reading> Readings(const LiveSnapshot& v) {
    std::vector<Reading> out;
    for (const device::Quantity& q : device::QuantitiesOf(v).all)
        if (q.present) out.push_back(ReadingOf(q));
    return out;
}

namespace {

// Escapes only what a JSON string requires: quote, backslash and bytes below 0x20. Bytes of 0x80
// and above pass unchanged, so UTF-8 text such as "°C" stays as it is.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                // The cast keeps bytes of 0x80 and above, which are negative as a signed char,
                // from being taken for control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
}

// As printf's "%.*f".
void AppendFixed(std::string& out, double value, int decimals) {
    // The largest double has more than 300 integer digits in fixed notation, with the requested
    // decimals after them.
    char buf[400];  // the widest double in fixed notation
    const auto [end, error] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // When to_chars fails, for example when the buffer is too small, nothing is appended.
    if (error == std::errc{}) out.append(buf, end);
}

}  // namespace

// Adds no surrounding quotes; the caller writes them.
std::string JsonEscape(const std::string& text) {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

std::string IsoTimeUtc(int64_t unixMs) {
    // Whole seconds go to gmtime_r and the remainder becomes the fraction: 1700000000250 ms gives
    // 1700000000 s and ".250".
    const time_t seconds = static_cast<time_t>(unixMs / 1000);
    struct tm tm {};
    // gmtime_r fills the local tm rather than a shared static one, so calls from several threads
    // do not interfere.
    gmtime_r(&seconds, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(unixMs % 1000));
    return buf;
}

// Straight from the quantities, without the Readings' strings: it runs once
// per device and cycle.
std::string LiveJson(const LiveSnapshot& values, int64_t unixMs, bool fresh) {
    std::string out;
    // Reserved once so that a typical message does not reallocate as it grows.
    out.reserve(512);
    out += "{\"time\":\"";
    out += IsoTimeUtc(unixMs);
    out += "\",\"fresh\":";
    out += fresh ? "true" : "false";
    // The time and fresh fields always come first, so every present quantity can start with a
    // comma.
    for (const device::Quantity& q : device::QuantitiesOf(values).all) {
        if (!q.present) continue;
        out += ",\"";
        out += kNaming[static_cast<size_t>(q.id)].key;
        out += "\":";
        const char* unit = NamingOf(q.unit).text;
        // Three shapes: a flag is true or false, a quantity without a unit (count, state) is a
        // whole number, and one with a unit is an object with its value, unit and any fault, e.g.
        // {"value":null,"unit":"°C","fault":"open circuit"}.
        if (q.kind == device::QuantityKind::Flag) {
            out += q.value != 0 ? "true" : "false";
        } else if (*unit == 0) {
            AppendFixed(out, q.value, 0);
        } else {
            out += "{\"value\":";
            if (q.fault == device::SensorFault::None) {
                AppendFixed(out, q.value, q.decimals);
            } else {
                out += "null";
            }
            out += ",\"unit\":\"";
            AppendEscaped(out, unit);
            out += "\"";
            if (q.fault != device::SensorFault::None) {
                out += ",\"fault\":\"";
                out += FaultText(q.fault);
                out += "\"";
            }
            out += "}";
        }
    }
    out += "}";
    return out;
}

}  // namespace gateway
