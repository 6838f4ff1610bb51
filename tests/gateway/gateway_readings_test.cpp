// Live values as JSON readings and Prometheus gauges, decoded by mode as the
// dashboard shows them; the exposition text is checked by promtool.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "gateway/live_readings.h"
#include "gateway/metrics.h"
#include "tests/quantity_cases.h"

namespace {

using namespace gateway;

// Tests how the gateway turns a device's live snapshot into a JSON message (LiveJson), a list of
// readings (Readings), and Prometheus gauges (Metrics::Render); it also tests the missed-turn
// counter. Each test builds a LiveSnapshot, usually from the fixed values below with the mode,
// sensor kind, analog value, status bits or answered blocks changed, and compares exact text. Raw
// integers are scaled by mode: hundredths for volts and milliamperes, tenths for degrees, percent
// and pascals. The gauges then convert further to base units. Metrics tests call AddDevice, SetUp
// and RecordCycle before Render, and one test pipes the rendered page through promtool.
LiveSnapshot Values(uint32_t mode) {
    LiveSnapshot v;
    v.mode = mode;
    v.pulseCount = 77;
    v.analogValue = 1234;
    v.supplyVoltage = 2410;
    v.thresholdHigh = 1500;
    v.thresholdLow = -5;
    v.digitalTemperature = 215;
    v.humidity = 456;
    v.pressure = 1000000;
    return v;
}

// Returns the JSON for one mode with the common time and fresh prefix removed, so each case
// compares only what the mode decides. A wrong prefix is reported, but the substring is still cut
// at the prefix length.
std::string Body(uint32_t mode, uint32_t sensor = 0, int32_t analog = 1234, uint32_t status = 0) {
    LiveSnapshot v = Values(mode);
    v.digitalSensor = sensor;
    v.analogValue = analog;
    v.status = status;
    // The fixed millisecond timestamp with fresh=true must render exactly as head, so any change
    // in time formatting fails every case that uses this helper.
    const std::string json = LiveJson(v, 1709805600250, true);
    // Everything after the time and fresh fields, which one case checks on its own.
    const std::string head = "{\"time\":\"2024-03-07T10:00:00.250Z\",\"fresh\":true,";
    // rfind starting at position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(json.rfind(head, 0), 0u) << json;
    return json.substr(head.size());
}

TEST(GatewayReadings, JsonByMode) {
    // Shared by most cases. The supply voltage 2410 is shown in hundredths as 24.10 V and is the
    // last key of every body below.
    const std::string flags =
        "\"relayOn\":false,\"settingsError\":false,\"calibrationError\":false,"
        "\"remoteLocked\":false";
    const std::string supply = "\"supplyVoltage\":{\"value\":24.10,\"unit\":\"V\"}}";
    struct Case {
        uint32_t mode, sensor;
        int32_t analog;
        std::string body;
    };
    // Mode 2 scales analog -5 and thresholds 1500 and -5 by hundredths of volts (-0.05, 15.00,
    // -0.05). Mode 3 does the same in milliamperes (1234 to 12.34). Mode 5 uses tenths of degrees
    // (235 to 23.5, 1500 to 150.0). Mode 8 shows digital temperature 215 as 21.5, plus humidity
    // 456 as 45.6 % for kind 2 or pressure 1000000 as 100000.0 Pa for kind 4.
    const std::vector<Case> cases = {
        {0, 0, 1234, "\"mode\":0,\"pulseCapture\":0,\"pulseCount\":77," + flags + "," + supply},
        // Mode 1 counts the input in the analog value and shows IO2.
        {1, 0, 1234,
         "\"mode\":1,\"pulseCapture\":0,\"pulseCount\":1234,\"relayOn\":false,"
         "\"io2Closed\":false,\"settingsError\":false,\"calibrationError\":false,"
         "\"remoteLocked\":false," +
             supply},
        {2, 0, -5,
         "\"mode\":2,\"pulseCapture\":0,\"pulseCount\":77," + flags +
             ",\"voltage\":{\"value\":-0.05,\"unit\":\"V\"},"
             "\"thresholdHigh\":{\"value\":15.00,\"unit\":\"V\"},"
             "\"thresholdLow\":{\"value\":-0.05,\"unit\":\"V\"}," +
             supply},
        {3, 0, 1234,
         "\"mode\":3,\"pulseCapture\":0,\"pulseCount\":77," + flags +
             ",\"current\":{\"value\":12.34,\"unit\":\"mA\"},"
             "\"thresholdHigh\":{\"value\":15.00,\"unit\":\"mA\"},"
             "\"thresholdLow\":{\"value\":-0.05,\"unit\":\"mA\"}," +
             supply},
        {5, 0, 235,
         "\"mode\":5,\"pulseCapture\":0,\"pulseCount\":77," + flags +
             ",\"temperature\":{\"value\":23.5,\"unit\":\"°C\"},"
             "\"thresholdHigh\":{\"value\":150.0,\"unit\":\"°C\"},"
             "\"thresholdLow\":{\"value\":-0.5,\"unit\":\"°C\"}," +
             supply},
        // The sensor fault markers, reversed in mode 4.
        {4, 0, 9999,
         "\"mode\":4,\"pulseCapture\":0,\"pulseCount\":77," + flags +
             ",\"temperature\":{\"value\":null,\"unit\":\"°C\",\"fault\":\"short circuit\"},"
             "\"thresholdHigh\":{\"value\":150.0,\"unit\":\"°C\"},"
             "\"thresholdLow\":{\"value\":-0.5,\"unit\":\"°C\"}," +
             supply},
        {6, 0, 9999,
         "\"mode\":6,\"pulseCapture\":0,\"pulseCount\":77," + flags +
             ",\"temperature\":{\"value\":null,\"unit\":\"°C\",\"fault\":\"open circuit\"},"
             "\"thresholdHigh\":{\"value\":150.0,\"unit\":\"°C\"},"
             "\"thresholdLow\":{\"value\":-0.5,\"unit\":\"°C\"}," +
             supply},
        {8, 2, 1234,
         "\"mode\":8,\"pulseCapture\":0,\"pulseCount\":77," + flags +
             ",\"thresholdHigh\":{\"value\":150.0,\"unit\":\"°C\"},"
             "\"thresholdLow\":{\"value\":-0.5,\"unit\":\"°C\"},\"digitalSensor\":2,"
             "\"digitalTemperature\":{\"value\":21.5,\"unit\":\"°C\"},"
             "\"humidity\":{\"value\":45.6,\"unit\":\"%\"}," +
             supply},
        {8, 4, 1234,
         "\"mode\":8,\"pulseCapture\":0,\"pulseCount\":77," + flags +
             ",\"thresholdHigh\":{\"value\":150.0,\"unit\":\"°C\"},"
             "\"thresholdLow\":{\"value\":-0.5,\"unit\":\"°C\"},\"digitalSensor\":4,"
             "\"digitalTemperature\":{\"value\":21.5,\"unit\":\"°C\"},"
             "\"pressure\":{\"value\":100000.0,\"unit\":\"Pa\"}," +
             supply},
        // An unknown sensor kind shows no sensor values; an unknown mode no analog one.
        {8, 7, 1234,
         "\"mode\":8,\"pulseCapture\":0,\"pulseCount\":77," + flags +
             ",\"thresholdHigh\":{\"value\":150.0,\"unit\":\"°C\"},"
             "\"thresholdLow\":{\"value\":-0.5,\"unit\":\"°C\"},\"digitalSensor\":7," +
             supply},
        {9, 0, 1234, "\"mode\":9,\"pulseCapture\":0,\"pulseCount\":77," + flags + "," + supply},
    };
    // Only the mode is printed on failure, so the three mode 8 cases are told apart by the body
    // diff.
    for (const Case& c : cases) EXPECT_EQ(Body(c.mode, c.sensor, c.analog), c.body) << c.mode;

    // Analog 0 with these three status bits must turn on relayOn, settingsError and
    // calibrationError. They are checked as one substring, so a swapped bit between them would not
    // show.
    const std::string on = Body(0, 0, 0, (1u << 19) | (1u << 29) | (1u << 30));
    EXPECT_NE(on.find("\"relayOn\":true,\"settingsError\":true,\"calibrationError\":true"),
              std::string::npos)
        << on;
    // A default snapshot with the largest 32-bit count checks that pulseCount is printed unsigned
    // (4294967295, not -1) and that fresh=false is written as false.
    LiveSnapshot big;
    big.pulseCount = 4294967295u;
    EXPECT_NE(LiveJson(big, 0, false).find("\"fresh\":false"), std::string::npos);
    EXPECT_NE(LiveJson(big, 0, false).find("\"pulseCount\":4294967295"), std::string::npos);
}

// The JSON key of each quantity, in the model's order.
const char* const kKeys[] = {"mode",         "pulseCapture",  "pulseCount",         "relayOn",
                             "io2Closed",    "settingsError", "calibrationError",   "remoteLocked",
                             "voltage",      "current",       "temperature",        "thresholdHigh",
                             "thresholdLow", "digitalSensor", "digitalTemperature", "humidity",
                             "pressure",     "supplyVoltage"};
// The table is indexed by the cast QuantityId, so adding a quantity without adding its key fails
// to compile instead of reading past the array.
static_assert(std::size(kKeys) == device::kQuantityCount);

// The live message and the gauges carry each quantity of the shared table:
// flags as booleans, counts and codes as numbers, measurements with their
// unit, a faulty sensor without a value and without a gauge.
TEST(GatewayReadings, EveryModeFromTheQuantityTable) {
    using testing_support::ExpectedQuantity;
    // units.at throws for a unit not listed, so a new unit in the shared table fails this test
    // until its text is added here.
    const std::map<device::Unit, std::string> units = {{device::Unit::Volt, "V"},
                                                       {device::Unit::Milliampere, "mA"},
                                                       {device::Unit::Celsius, "°C"},
                                                       {device::Unit::Percent, "%"},
                                                       {device::Unit::Pascal, "Pa"}};
    // For these quantities the table text "1" becomes JSON true, and any other text becomes false.
    const std::set<device::QuantityId> flags = {
        device::QuantityId::RelayOn, device::QuantityId::Io2Closed,
        device::QuantityId::SettingsError, device::QuantityId::CalibrationError,
        device::QuantityId::RemoteLocked};
    // Each case of the shared table yields the whole expected message in the model's order, so a
    // key out of order, extra or missing fails the exact comparison.
    for (const auto& c : testing_support::QuantityCases()) {
        std::string want = "{\"time\":\"2024-03-07T10:00:00.250Z\",\"fresh\":true";
        for (const ExpectedQuantity& row : testing_support::ExpectedQuantities(c)) {
            want += ",\"" + std::string(kKeys[static_cast<size_t>(row.id)]) + "\":";
            if (flags.count(row.id) != 0) {
                want += row.text == "1" ? "true" : "false";
            } else if (row.unit == device::Unit::None) {
                // Counts and codes carry no unit object and are inserted as the table's text.
                want += row.text;
            } else {
                const bool shortCircuit = (row.notes & testing_support::kShortCircuit) != 0;
                const bool openCircuit = (row.notes & testing_support::kOpenCircuit) != 0;
                // Either fault note makes the value null, and the fault text follows the unit
                // inside the same object.
                want += "{\"value\":" + (shortCircuit || openCircuit ? "null" : row.text) +
                        ",\"unit\":\"" + units.at(row.unit) + "\"";
                if (shortCircuit) want += ",\"fault\":\"short circuit\"";
                if (openCircuit) want += ",\"fault\":\"open circuit\"";
                want += "}";
            }
        }
        want += "}";
        const LiveSnapshot v = testing_support::CaseValues(c);
        EXPECT_EQ(LiveJson(v, 1709805600250, true), want) << c.what;

        // A new Metrics per case, so gauges from an earlier case cannot satisfy the search.
        Metrics metrics;
        metrics.AddDevice("boiler", 1);
        metrics.SetUp("boiler", true);
        CycleStats stats;
        stats.requests = stats.answered = 5;
        metrics.RecordCycle("boiler", stats, v);
        const std::string text = metrics.Render();
        for (const Reading& r : Readings(v)) {
            // The leading newline and trailing space anchor the full metric name with this
            // device's labels, so a longer gauge name that merely starts with r.metric does not
            // count.
            const bool gauge =
                text.find("\n" + r.metric + "{device=\"boiler\",unit=\"1\"} ") != std::string::npos;
            // A gauge line must exist exactly when the reading carries no fault text. For example,
            // the faulty temperature in modes 4 and 6 has a reading but no gauge.
            EXPECT_EQ(gauge, r.fault.empty()) << c.what << ": " << r.metric;
        }
    }
}

// Keys of the readings, in order.
std::string Keys(const LiveSnapshot& v) {
    std::string keys;
    // Joined with single spaces and no leading separator, so an empty reading list gives the empty
    // string of the last case.
    for (const Reading& r : Readings(v)) keys += (keys.empty() ? "" : " ") + r.key;
    return keys;
}

// A quantity is given only when its block was answered, and what the mode
// decides only with the mode's block too; the metrics follow.
TEST(GatewayReadings, OnlyTheAnsweredBlocks) {
    using device::kAllLiveBlocks;
    struct Case {
        uint32_t mode, sensor, missing;
        std::string keys;
    };
    // Traced from the cases: no status block drops relayOn and the two error flags. No measure
    // block drops pulseCount, the analog value and the supply voltage. No mode block drops the
    // mode and everything it decides, thresholds included. No control block drops pulseCapture,
    // remoteLocked and the thresholds. No digital block drops the sensor values.
    const std::vector<Case> cases = {
        {2, 0, 0,
         "mode pulseCapture pulseCount relayOn settingsError calibrationError remoteLocked "
         "voltage thresholdHigh thresholdLow supplyVoltage"},
        {2, 0, device::kStatusBlock,
         "mode pulseCapture pulseCount remoteLocked voltage thresholdHigh thresholdLow "
         "supplyVoltage"},
        {2, 0, device::kMeasureBlock,
         "mode pulseCapture relayOn settingsError calibrationError remoteLocked thresholdHigh "
         "thresholdLow"},
        {2, 0, device::kModeBlock,
         "pulseCapture relayOn settingsError calibrationError remoteLocked supplyVoltage"},
        {2, 0, device::kControlBlock,
         "mode pulseCount relayOn settingsError calibrationError voltage supplyVoltage"},
        {1, 0, device::kModeBlock,
         "pulseCapture relayOn settingsError calibrationError remoteLocked supplyVoltage"},
        {8, 4, device::kDigitalBlock,
         "mode pulseCapture pulseCount relayOn settingsError calibrationError remoteLocked "
         "thresholdHigh thresholdLow digitalSensor supplyVoltage"},
        {8, 4, device::kModeBlock,
         "pulseCapture relayOn settingsError calibrationError remoteLocked supplyVoltage"},
        {2, 0, kAllLiveBlocks, ""},
    };
    for (const Case& c : cases) {
        LiveSnapshot v = Values(c.mode);
        v.digitalSensor = c.sensor;
        // Every live block answers except those in missing. Passing kAllLiveBlocks as missing
        // leaves none, so the keys string is empty.
        v.blocks = kAllLiveBlocks & ~c.missing;
        EXPECT_EQ(Keys(v), c.keys) << "mode " << c.mode << " missing " << c.missing;
    }
    // Without the measure block the JSON must omit the same values the readings omit, and the
    // gauges below must agree.
    LiveSnapshot noMeasure = Values(2);
    noMeasure.blocks = kAllLiveBlocks & ~device::kMeasureBlock;
    const std::string json = LiveJson(noMeasure, 0, false);
    for (const char* absent : {"pulseCount", "voltage", "supplyVoltage"})
        EXPECT_EQ(json.find(absent), std::string::npos) << absent << " in " << json;

    Metrics metrics;
    metrics.AddDevice("boiler", 1);
    metrics.SetUp("boiler", true);
    CycleStats stats;
    stats.requests = stats.answered = 4;
    stats.full = true;
    metrics.RecordCycle("boiler", stats, noMeasure);
    const std::string text = metrics.Render();
    // The mode still comes from its own block, so its gauge stays with value 2.
    EXPECT_NE(text.find("kr370_mode{device=\"boiler\",unit=\"1\"} 2\n"), std::string::npos) << text;
    // Searched as bare names anywhere in the page, so even HELP or TYPE lines naming these gauges
    // would fail.
    for (const char* absent :
         {"kr370_pulses", "kr370_analog_voltage_volts", "kr370_supply_voltage_volts"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
}

// The live gauges in base units: amperes for mA, a ratio for %, nothing for
// a sensor fault.
TEST(GatewayMetrics, LiveGaugesInBaseUnits) {
    struct Case {
        uint32_t mode, sensor;
        int32_t analog;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    // Mode 3 current 12.34 mA becomes 0.01234 A, and the threshold -0.05 mA becomes -5e-05 A. Mode
    // 1 with analog -5 reports 4294967291 pulses, which is -5 read as unsigned 32-bit, and has no
    // analog or threshold gauge. Kind 1 humidity 45.6 % becomes the ratio 0.456. Kind 5 gives only
    // the kind gauge.
    const std::vector<Case> cases = {
        {3,
         0,
         1234,
         {"kr370_mode 3", "kr370_pulse_capture_mode 0", "kr370_pulses 77", "kr370_relay_on 0",
          "kr370_settings_error 0", "kr370_calibration_error 0", "kr370_remote_locked 0",
          "kr370_analog_current_amperes 0.01234", "kr370_threshold_high_amperes 0.015",
          "kr370_threshold_low_amperes -5e-05", "kr370_supply_voltage_volts 24.1"},
         {"kr370_input_io2_closed", "kr370_analog_voltage_volts", "kr370_digital_sensor_kind"}},
        {1,
         0,
         -5,
         {"kr370_mode 1", "kr370_pulses 4294967291", "kr370_input_io2_closed 0"},
         {"kr370_threshold_high", "kr370_analog_"}},
        {4,
         0,
         235,
         {"kr370_analog_temperature_celsius 23.5", "kr370_threshold_high_celsius 150",
          "kr370_threshold_low_celsius -0.5"},
         {}},
        {4, 0, 9999, {"kr370_threshold_high_celsius 150"}, {"kr370_analog_temperature_celsius"}},
        {2, 0, -5, {"kr370_analog_voltage_volts -0.05", "kr370_threshold_high_volts 15"}, {}},
        {8,
         1,
         0,
         {"kr370_digital_sensor_kind 1", "kr370_digital_temperature_celsius 21.5",
          "kr370_relative_humidity_ratio 0.456", "kr370_threshold_low_celsius -0.5"},
         {"kr370_air_pressure_pascals", "kr370_analog_"}},
        {8,
         4,
         0,
         {"kr370_digital_temperature_celsius 21.5", "kr370_air_pressure_pascals 100000"},
         {"kr370_relative_humidity_ratio"}},
        {8,
         5,
         0,
         {"kr370_digital_sensor_kind 5"},
         {"kr370_digital_temperature_celsius", "kr370_relative_humidity_ratio",
          "kr370_air_pressure_pascals"}},
    };
    // The device name and unit number given to AddDevice. Each expected line is rebuilt as name,
    // then labels, then its value part.
    const std::string labels = "{device=\"boiler\",unit=\"1\"}";
    for (const Case& c : cases) {
        LiveSnapshot v = Values(c.mode);
        v.digitalSensor = c.sensor;
        v.analogValue = c.analog;
        Metrics metrics;
        metrics.AddDevice("boiler", 1);
        metrics.SetUp("boiler", true);
        CycleStats stats;
        stats.requests = stats.answered = 5;
        metrics.RecordCycle("boiler", stats, v);
        const std::string text = metrics.Render();
        for (const std::string& line : c.lines) {
            // Split at the first space. The rest keeps its leading space, and the surrounding
            // newlines require that value to be the whole rest of the line.
            const std::string name = line.substr(0, line.find(' '));
            EXPECT_NE(text.find("\n" + name + labels + line.substr(name.size()) + "\n"),
                      std::string::npos)
                << "mode " << c.mode << ": " << line << "\n"
                << text;
        }
        // Absent names are prefixes at a line start, so kr370_analog_ excludes every analog gauge
        // and kr370_threshold_high excludes each unit variant.
        for (const std::string& name : c.absent)
            EXPECT_EQ(text.find("\n" + name), std::string::npos)
                << "mode " << c.mode << ": " << name << "\n"
                << text;
    }
}

TEST(GatewayReadings, JsonEscapes) {
    EXPECT_EQ(JsonEscape("a\"b\\c\n"), "a\\\"b\\\\c\\u000a");
}

// promtool reads the exposition from standard input and lints it.
std::string Promtool(const std::string& text, int& status) {
    // mkstemp creates the file and rewrites the XXXXXX in place, so name then holds the unique
    // path. The descriptor is only needed for creation and is closed before the stream rewrites
    // the file.
    char name[] = "/tmp/kr370-metrics-XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The temporary ofstream is flushed and closed at the end of this statement, before promtool
    // reads the file.
    std::ofstream(name) << text;
    // 2>&1 sends promtool's error stream into the pipe, so lint messages come back in the returned
    // text.
    const std::string command = std::string("promtool check metrics < ") + name + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    // pclose gives the shell's wait status, which is 0 only for a clean exit. -1 marks a failed
    // popen, which the caller's status check rejects.
    status = pipe != nullptr ? ::pclose(pipe) : -1;
    std::remove(name);
    return out;
}

TEST(GatewayMetrics, ExpositionPassesPromtool) {
    Metrics metrics;
    metrics.AddDevice("boiler", 1);
    // A name with quotes tests label escaping. The device named never is added but never set up or
    // recorded.
    metrics.AddDevice("tank \"2\"", 2);
    metrics.AddDevice("never", 3);
    // Type 22 and firmware 0x0203 must appear in the info labels as type 22 and firmware 2.3.
    metrics.SetIdentity("boiler", {Identity::Result::Ok, 22, 0x0203});
    metrics.SetUp("boiler", true);
    metrics.SetUp("tank \"2\"", true);
    CycleStats stats;
    stats.requests = 5;
    stats.answered = 4;
    // One no-answer failure. The other reasons must still be rendered, with 0.
    stats.failures[static_cast<size_t>(Failure::NoAnswer)] = 1;
    stats.full = true;
    // Both devices record one cycle of 0.04 s. The gateway histogram therefore counts 2, none at
    // or below 0.025 and both at or below 0.05, while each device shows sum 0.040000 and count 1.
    // unixMs 1709805600250 becomes the success timestamp 1709805600.250.
    stats.seconds = 0.04;
    stats.unixMs = 1709805600250;
    metrics.RecordCycle("boiler", stats, Values(2));
    LiveSnapshot digital = Values(8);
    digital.digitalSensor = 1;
    metrics.RecordCycle("tank \"2\"", stats, digital);
    metrics.CountMqttDropped("boiler");
    // Gateway-wide, so rendered without device labels.
    metrics.CountMissedTurns(3);

    const std::string text = metrics.Render();
    for (const char* line : {
             "kr370_up{device=\"boiler\",unit=\"1\"} 1\n",
             "kr370_up{device=\"never\",unit=\"3\"} 0\n",
             "kr370_device_info{device=\"boiler\",unit=\"1\",type=\"22\",firmware=\"2.3\"} 1\n",
             "kr370_analog_voltage_volts{device=\"boiler\",unit=\"1\"} 12.34\n",
             "kr370_threshold_low_volts{device=\"boiler\",unit=\"1\"} -0.05\n",
             "kr370_supply_voltage_volts{device=\"boiler\",unit=\"1\"} 24.1\n",
             "kr370_relative_humidity_ratio{device=\"tank \\\"2\\\"\",unit=\"2\"} 0.456\n",
             "kr370_requests_total{device=\"boiler\",unit=\"1\"} 5\n",
             "kr370_request_failures_total{device=\"boiler\",unit=\"1\",reason=\"no_answer\"} 1\n",
             "kr370_request_failures_total{device=\"boiler\",unit=\"1\",reason=\"bad_frame\"} 0\n",
             "kr370_last_success_timestamp_seconds{device=\"boiler\",unit=\"1\"} "
             "1709805600.250\n",
             "kr370_poll_cycle_duration_seconds_sum{device=\"boiler\",unit=\"1\"} 0.040000\n",
             "kr370_poll_cycle_duration_seconds_count{device=\"boiler\",unit=\"1\"} 1\n",
             "# TYPE kr370_gateway_poll_cycle_duration_seconds histogram\n",
             "kr370_gateway_poll_cycle_duration_seconds_bucket{le=\"0.025\"} 0\n",
             "kr370_gateway_poll_cycle_duration_seconds_bucket{le=\"0.05\"} 2\n",
             "kr370_gateway_poll_cycle_duration_seconds_bucket{le=\"+Inf\"} 2\n",
             "kr370_gateway_poll_cycle_duration_seconds_count 2\n",
             "kr370_mqtt_dropped_messages_total{device=\"boiler\",unit=\"1\"} 1\n",
             "kr370_gateway_poll_turns_missed_total 3\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // No live gauges for a device that never answered, none left after it goes down.
    EXPECT_EQ(text.find("kr370_supply_voltage_volts{device=\"never\""), std::string::npos);
    // MQTT metrics only for a device with a session: a constant 0 would page about a broker.
    EXPECT_EQ(text.find("kr370_mqtt_connected{device=\"never\""), std::string::npos);
    // Buckets are gateway-wide only: per device the page carries the sum and count.
    EXPECT_EQ(text.find("kr370_poll_cycle_duration_seconds_bucket"), std::string::npos);
    // Going down removes the device's live gauges at once, even though a snapshot was recorded.
    metrics.SetUp("boiler", false);
    EXPECT_EQ(metrics.Render().find("kr370_analog_voltage_volts{device=\"boiler\""),
              std::string::npos);
    // A removed device's cycles stay counted, or the gateway's rates would jump back.
    metrics.RemoveDevice("tank \"2\"");
    EXPECT_NE(metrics.Render().find("kr370_gateway_poll_cycle_duration_seconds_count 2\n"),
              std::string::npos);

    // The page rendered before SetUp false and the removal is linted, so it still holds the gauges
    // of both devices.
    int status = 0;
    const std::string lint = Promtool(text, status);
    EXPECT_EQ(status, 0) << lint << "\n" << text;
    // A zero status alone is not enough: any output, such as a lint warning, also fails.
    EXPECT_EQ(lint, "") << text;
}

// Missed turns are the turns due at the period since the first, less those
// there were: a late turn that still came is none, a line that takes longer
// than the period for its round loses a part of a turn each round.
TEST(GatewayMetrics, MissedTurns) {
    struct Row {
        const char* name;
        std::vector<double> starts;  // seconds, the period is 1 s
        uint64_t missed;
    };
    // With a 1 s period, turns are due at whole seconds from the first start. For one skipped:
    // starts up to 4.3 give 5 due turns against 4 starts, so 1 missed. For the 1.3 s round: 11.7
    // gives 12 due against 10 starts, so 2 missed. Late, not skipped: 3.0 gives 4 due against 4
    // starts, so 0 missed.
    const Row rows[] = {
        {"on time", {0, 1.001, 2.01, 3.0, 4.2}, 0},
        {"late, not skipped", {0, 1.6, 2.0, 3.0}, 0},
        {"one skipped", {0, 2.3, 3.3, 4.3}, 1},
        {"two skipped at once", {0, 3.5, 4.5}, 2},
        {"a round of 1.3 s", {0, 1.3, 2.6, 3.9, 5.2, 6.5, 7.8, 9.1, 10.4, 11.7}, 2},
    };
    // Each row gets a new counter from the zero time point. The double seconds are converted to
    // the clock's own tick before each Turn.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MissedTurns turns;
        const Clock::time_point zero{};
        uint64_t missed = 0;
        for (double s : row.starts)
            missed += turns.Turn(zero + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(s)),
                                 std::chrono::seconds(1));
        EXPECT_EQ(missed, row.missed);
    }
    // Anew after a reset (the device went offline) or with another period.
    MissedTurns turns;
    const Clock::time_point zero{};
    // The first turn only sets the origin, so it can miss nothing.
    EXPECT_EQ(turns.Turn(zero, std::chrono::seconds(1)), 0u);
    turns.Reset();
    // After Reset the turn at 30 s starts a new count, even though 29 periods passed since the
    // last turn.
    EXPECT_EQ(turns.Turn(zero + std::chrono::seconds(30), std::chrono::seconds(1)), 0u);
    // A change of period also starts anew, so 40 s at 10 s reports 0.
    EXPECT_EQ(turns.Turn(zero + std::chrono::seconds(40), std::chrono::seconds(10)), 0u);
    EXPECT_EQ(turns.Turn(zero + std::chrono::seconds(50), std::chrono::seconds(10)), 0u);
    // From the origin at 40 s, a turn at 75 s means 4 due turns (40, 50, 60, 70) against 3 that
    // came, so 1 missed.
    EXPECT_EQ(turns.Turn(zero + std::chrono::seconds(75), std::chrono::seconds(10)), 1u);
}

}  // namespace
