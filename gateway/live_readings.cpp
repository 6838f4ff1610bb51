#include "gateway/live_readings.h"

#include <cstdio>
#include <ctime>

#include "device/live_values.h"

namespace gateway {

namespace {

// Scaled fields are divided in single precision, as the dashboard and the
// archive writer do, so all three show the same digits.
double Scaled(int32_t raw, float divisor) {
    return static_cast<double>(static_cast<float>(raw) / divisor);
}

Reading Count(const char* key, double value, const char* metric, const char* help) {
    Reading r;
    r.key = key;
    r.value = value;
    r.metric = metric;
    r.metricValue = value;
    r.help = help;
    return r;
}

Reading Flag(const char* key, bool on, const char* metric, const char* help) {
    Reading r = Count(key, on ? 1 : 0, metric, help);
    r.decimals = -1;
    return r;
}

Reading Measured(const char* key, const char* unit, int decimals, double value, const char* metric,
                 double metricScale, const char* help) {
    Reading r;
    r.key = key;
    r.unit = unit;
    r.decimals = decimals;
    r.value = value;
    r.metric = metric;
    r.metricValue = value * metricScale;
    r.help = help;
    return r;
}

// Whether the blocks a reading comes from were all answered.
bool Read(const LiveSnapshot& v, uint32_t blocks) {
    return (v.blocks & blocks) == blocks;
}

// Thresholds share the unit of the mode's analog quantity.
void AddThresholds(std::vector<Reading>& out, const LiveSnapshot& v) {
    if (!Read(v, device::kModeBlock | device::kControlBlock)) return;
    struct Unit {
        const char* text;
        int decimals;
        float divisor;
        const char* suffix;
        double scale;
    };
    Unit unit;
    switch (v.mode) {
        case 2:
            unit = {"V", 2, 100.0f, "volts", 1.0};
            break;
        case 3:
            unit = {"mA", 2, 100.0f, "amperes", 0.001};
            break;
        case 4:
        case 5:
        case 6:
        case 8:
            unit = {"°C", 1, 10.0f, "celsius", 1.0};
            break;
        default:
            return;
    }
    const std::string suffix = unit.suffix;
    out.push_back(Measured("thresholdHigh", unit.text, unit.decimals,
                           Scaled(v.thresholdHigh, unit.divisor),
                           ("kr370_threshold_high_" + suffix).c_str(), unit.scale,
                           "Upper threshold of the measured quantity."));
    out.push_back(Measured("thresholdLow", unit.text, unit.decimals,
                           Scaled(v.thresholdLow, unit.divisor),
                           ("kr370_threshold_low_" + suffix).c_str(), unit.scale,
                           "Lower threshold of the measured quantity."));
}

// The mode's analog quantity.
void AddAnalog(std::vector<Reading>& out, const LiveSnapshot& v) {
    switch (v.mode) {
        case 2:
            out.push_back(Measured("voltage", "V", 2, Scaled(v.analogValue, 100.0f),
                                   "kr370_analog_voltage_volts", 1.0,
                                   "Voltage at the analog input."));
            break;
        case 3:
            out.push_back(Measured("current", "mA", 2, Scaled(v.analogValue, 100.0f),
                                   "kr370_analog_current_amperes", 0.001,
                                   "Current at the analog input."));
            break;
        case 4:
        case 5:
        case 6: {
            Reading t = Measured("temperature", "°C", 1, Scaled(v.analogValue, 10.0f),
                                 "kr370_analog_temperature_celsius", 1.0,
                                 "Temperature of the analog sensor.");
            if (v.analogValue == 9999 || v.analogValue == -9999) {
                // Mode 4's sensor reports the two faults the other way round.
                const bool shortCircuit = (v.analogValue == 9999) == (v.mode == 4);
                t.value.reset();
                t.fault = shortCircuit ? "short circuit" : "open circuit";
            }
            out.push_back(std::move(t));
            break;
        }
        default:
            break;
    }
}

// The quantities of the digital sensor's kind.
void AddDigitalSensor(std::vector<Reading>& out, const LiveSnapshot& v) {
    if (v.digitalSensor <= 4)
        out.push_back(Measured("digitalTemperature", "°C", 1, Scaled(v.digitalTemperature, 10.0f),
                               "kr370_digital_temperature_celsius", 1.0,
                               "Temperature of the digital sensor."));
    if (v.digitalSensor >= 1 && v.digitalSensor <= 3)
        out.push_back(Measured("humidity", "%", 1, Scaled(static_cast<int32_t>(v.humidity), 10.0f),
                               "kr370_relative_humidity_ratio", 0.01,
                               "Relative humidity of the digital sensor."));
    if (v.digitalSensor == 4)
        out.push_back(Measured("pressure", "Pa", 1, Scaled(v.pressure, 10.0f),
                               "kr370_air_pressure_pascals", 1.0,
                               "Air pressure of the digital sensor."));
}

}  // namespace

std::vector<Reading> Readings(const LiveSnapshot& v) {
    using device::kControlBlock;
    using device::kDigitalBlock;
    using device::kMeasureBlock;
    using device::kModeBlock;
    using device::kStatusBlock;
    // What the mode decides is left out with the mode's block.
    const bool mode = Read(v, kModeBlock);
    std::vector<Reading> out;
    if (mode) out.push_back(Count("mode", v.mode, "kr370_mode", "Operating mode, 0..8."));
    if (Read(v, kControlBlock))
        out.push_back(Count("pulseCapture", v.pulseCapture, "kr370_pulse_capture_mode",
                            "Pulse capture mode."));
    // In mode 1 the counter of the input is the analog value, as the dashboard
    // and the archive show it.
    if (mode && Read(v, kMeasureBlock)) {
        const uint32_t pulses = v.mode == 1 ? static_cast<uint32_t>(v.analogValue) : v.pulseCount;
        out.push_back(Count("pulseCount", pulses, "kr370_pulses", "Pulse counter of the device."));
    }
    if (Read(v, kStatusBlock)) {
        out.push_back(Flag("relayOn", (v.status & device::kStatusRelayOn) != 0, "kr370_relay_on",
                           "Load relay switched on."));
        if (mode && v.mode == 1)
            out.push_back(Flag("io2Closed", (v.status & device::kStatusIo2) != 0,
                               "kr370_input_io2_closed", "Input IO2 closed."));
        out.push_back(Flag("settingsError", (v.status & device::kStatusSettingsError) != 0,
                           "kr370_settings_error", "Device settings error."));
        out.push_back(Flag("calibrationError", (v.status & device::kStatusCalibrationError) != 0,
                           "kr370_calibration_error", "Device calibration error."));
    }
    if (Read(v, kControlBlock))
        out.push_back(Flag("remoteLocked", v.remoteLock != 0, "kr370_remote_locked",
                           "Remote switching of the relay denied."));

    if (mode && Read(v, kMeasureBlock)) AddAnalog(out, v);
    AddThresholds(out, v);

    if (mode && v.mode == 8) {
        out.push_back(Count("digitalSensor", v.digitalSensor, "kr370_digital_sensor_kind",
                            "Kind of the digital sensor."));
        if (Read(v, kDigitalBlock)) AddDigitalSensor(out, v);
    }
    if (Read(v, kMeasureBlock))
        out.push_back(Measured("supplyVoltage", "V", 2,
                               Scaled(static_cast<int32_t>(v.supplyVoltage), 100.0f),
                               "kr370_supply_voltage_volts", 1.0, "Supply voltage of the device."));
    return out;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string IsoTimeUtc(int64_t unixMs) {
    const time_t seconds = static_cast<time_t>(unixMs / 1000);
    struct tm tm {};
    gmtime_r(&seconds, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(unixMs % 1000));
    return buf;
}

std::string LiveJson(const LiveSnapshot& values, int64_t unixMs, bool fresh) {
    std::string out = "{\"time\":\"" + IsoTimeUtc(unixMs) + "\",\"fresh\":";
    out += fresh ? "true" : "false";
    char number[48];
    for (const Reading& r : Readings(values)) {
        out += ",\"" + r.key + "\":";
        if (r.decimals < 0) {
            out += *r.value != 0 ? "true" : "false";
        } else if (r.unit.empty()) {
            std::snprintf(number, sizeof number, "%.0f", *r.value);
            out += number;
        } else {
            out += "{\"value\":";
            if (r.value) {
                std::snprintf(number, sizeof number, "%.*f", r.decimals, *r.value);
                out += number;
            } else {
                out += "null";
            }
            out += ",\"unit\":\"" + JsonEscape(r.unit) + "\"";
            if (!r.fault.empty()) out += ",\"fault\":\"" + r.fault + "\"";
            out += "}";
        }
    }
    return out + "}";
}

}  // namespace gateway
