/*
 * These are unit tests for the dashboard's presentation of live values and for its connection-loss
 * monitor. PresentLiveValues turns a LiveSnapshot, a value colour and a language table into a
 * DashboardView whose fields carry text and an optional unit and colour. The tests cover which
 * fields each mode fills, status bits, number formatting, and that nothing is shown until every
 * live block is known. Because the language table is empty, every text equals its key, so
 * expectations are written as keys. The LossMonitor tests call Tick on a fake millisecond clock
 * and count reads through LiveValues::readCount.
 */
#include "dashboard/presentation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "language/language_table.h"
#include "tests/quantity_cases.h"

namespace dashboard {
namespace {

// No language file: the texts are their keys.
const language::LanguageTable kNoTexts{};

// This is passed as the normal value colour so that it can be told apart from kGoodGreen and
// kErrorRed, which the presentation chooses on its own.
constexpr uint32_t kValueColor = 0x00D68739;  // 57, 135, 214

// Converting to UTF-8 lets expectations compare and print as ordinary std::string.
std::string U8(const std::u16string& s) {
    return language::ToUtf8(s);
}

// The analog fields' texts in the order 1044, 1045, 1120, 1122.
std::vector<std::u16string> AnalogTexts(const DashboardView& view) {
    // Returning the four texts as one vector lets a single EXPECT_EQ check both which field a mode
    // fills and that the other three stay empty.
    return {view.Field(ControlId::PulseCount).text, view.Field(ControlId::Voltage).text,
            view.Field(ControlId::Current).text, view.Field(ControlId::Temperature).text};
}

// Each quantity of the shared table in its field, in every mode: the field of
// a quantity the mode does not give stays empty.
TEST(Presentation, EveryModeFromTheQuantityTable) {
    using device::QuantityId;
    using testing_support::ExpectedQuantity;
    // Each unit in the shared expectation rows maps to the language key the presentation shows.
    // Unit::None maps to empty text.
    const std::map<device::Unit, std::string> unitKeys = {
        {device::Unit::None, ""},
        {device::Unit::Volt, "PREFIX_VOLTAGE"},
        {device::Unit::Milliampere, "PREFIX_MAMPER"},
        {device::Unit::Celsius, "PREFIX_DEGRE"}};
    // Each case is checked against the rows ExpectedQuantities gives for it, so this test and the
    // decoder's tests agree on one table.
    for (const auto& c : testing_support::QuantityCases()) {
        const std::vector<ExpectedQuantity> rows = testing_support::ExpectedQuantities(c);
        // row is null for a quantity the mode does not give, so text then yields empty and on and
        // note yield false. on treats the row text "1" as a set flag, and note tests bits of the
        // row's notes.
        auto row = [&](QuantityId id) { return testing_support::FindRow(rows, id); };
        auto text = [&](QuantityId id) { return row(id) ? row(id)->text : std::string(); };
        auto on = [&](QuantityId id) { return text(id) == "1"; };
        auto note = [&](QuantityId id, uint8_t n) { return row(id) && (row(id)->notes & n) != 0; };

        std::map<ControlId, std::string> want;
        // An unknown mode shows the UNKNOWN key. Otherwise the mode's text is appended to the key
        // prefix, so a mode of 3 expects TEXT_MODE_3.
        want[ControlId::Mode] = note(QuantityId::Mode, testing_support::kUnknown)
                                    ? "UNKNOWN"
                                    : "TEXT_MODE_" + text(QuantityId::Mode);
        want[ControlId::PulseCapture] = "TEXT_PULSE_MODE_" + text(QuantityId::PulseCapture);
        want[ControlId::SupplyVoltage] = text(QuantityId::SupplyVoltage);
        // Io2 is expected only when its row exists. Otherwise the map's default empty string is
        // what the field must show.
        if (row(QuantityId::Io2Closed))
            want[ControlId::Io2] = on(QuantityId::Io2Closed) ? "TEXT_IO_FCC" : "TEXT_IO_FOC";
        want[ControlId::ThresholdHigh] = text(QuantityId::ThresholdHigh);
        want[ControlId::ThresholdLow] = text(QuantityId::ThresholdLow);
        want[ControlId::SettingsState] =
            on(QuantityId::SettingsError) ? "TEXT_SETTINGS_ERR" : "TEXT_SETTINGS_OK";
        want[ControlId::CalibrationState] =
            on(QuantityId::CalibrationError) ? "TEXT_CALIBR_ERR" : "TEXT_CALIBR_OK";
        // The pulse count is expected only when its row is marked measured. Otherwise the field
        // must stay empty.
        if (note(QuantityId::PulseCount, testing_support::kMeasured))
            want[ControlId::PulseCount] = text(QuantityId::PulseCount);
        want[ControlId::Voltage] = text(QuantityId::Voltage);
        want[ControlId::Current] = text(QuantityId::Current);
        // A fault note takes precedence over the number: a short circuit expects TEXT_FCC, an open
        // circuit TEXT_FOC, and only a row with neither shows the value.
        want[ControlId::Temperature] =
            note(QuantityId::Temperature, testing_support::kShortCircuit) ? "TEXT_FCC"
            : note(QuantityId::Temperature, testing_support::kOpenCircuit)
                ? "TEXT_FOC"
                : text(QuantityId::Temperature);
        // An unknown digital sensor turns all three of its fields to UNKNOWN at once.
        const bool unknownSensor = note(QuantityId::DigitalSensor, testing_support::kUnknown);
        want[ControlId::DigitalTemperature] =
            unknownSensor ? "UNKNOWN" : text(QuantityId::DigitalTemperature);
        want[ControlId::Humidity] = unknownSensor ? "UNKNOWN" : text(QuantityId::Humidity);
        want[ControlId::Pressure] = unknownSensor ? "UNKNOWN" : text(QuantityId::Pressure);
        want[ControlId::RelayState] = on(QuantityId::RelayOn) ? "TEXT_RELAY_ON" : "TEXT_RELAY_OFF";
        want[ControlId::RemoteControl] =
            on(QuantityId::RemoteLocked) ? "TEXT_DENIED" : "TEXT_ALLOWED";

        const DashboardView view =
            PresentLiveValues(testing_support::CaseValues(c), kValueColor, kNoTexts);
        // want[f.id] inserts an empty string for any field not set above, so every field in the
        // view is checked, including those that must stay empty.
        for (const FieldView& f : view.fields)
            EXPECT_EQ(U8(f.text), want[f.id]) << c.what << ", field " << static_cast<int>(f.id);

        // Units where the mode decides them; a faulty sensor's in red without one.
        const std::string thresholdUnit =
            row(QuantityId::ThresholdHigh) ? unitKeys.at(row(QuantityId::ThresholdHigh)->unit) : "";
        // Both thresholds must always carry a unit, empty when the mode has none. The ASSERT stops
        // the case before a missing optional is dereferenced.
        for (ControlId id : {ControlId::ThresholdHigh, ControlId::ThresholdLow}) {
            ASSERT_TRUE(view.Field(id).unit) << c.what;
            EXPECT_EQ(U8(*view.Field(id).unit), thresholdUnit) << c.what;
        }
        const FieldView& temperature = view.Field(ControlId::Temperature);
        // With a temperature row, the field must carry both a unit and a colour. A fault swaps the
        // unit for empty text and the colour for kErrorRed.
        if (const ExpectedQuantity* t = row(QuantityId::Temperature)) {
            const bool fault =
                (t->notes & (testing_support::kShortCircuit | testing_support::kOpenCircuit)) != 0;
            ASSERT_TRUE(temperature.unit && temperature.color) << c.what;
            EXPECT_EQ(U8(*temperature.unit), fault ? "" : unitKeys.at(t->unit)) << c.what;
            EXPECT_EQ(*temperature.color, fault ? kErrorRed : kValueColor) << c.what;
        } else {
            // Without a temperature row, neither a unit nor a colour may be set.
            EXPECT_FALSE(temperature.unit || temperature.color) << c.what;
        }
    }
}

// Mode values past the last name, here 9 and 0xFFFFFFFF, must show UNKNOWN. Pulse capture has
// three names, so 3 is its first unknown value.
TEST(Presentation, OperatingModeAndPulseCaptureNames) {
    const std::u16string modes[] = {u"TEXT_MODE_0", u"TEXT_MODE_1", u"TEXT_MODE_2", u"TEXT_MODE_3",
                                    u"TEXT_MODE_4", u"TEXT_MODE_5", u"TEXT_MODE_6", u"TEXT_MODE_7",
                                    u"TEXT_MODE_8", u"UNKNOWN",     u"UNKNOWN"};
    const uint32_t modeValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFFFFFF};
    for (size_t i = 0; i < std::size(modeValues); ++i) {
        LiveSnapshot s;
        s.mode = modeValues[i];
        EXPECT_EQ(U8(PresentLiveValues(s, kValueColor, kNoTexts).Field(ControlId::Mode).text),
                  U8(modes[i]))
            << "mode " << modeValues[i];
    }
    const std::u16string captures[] = {u"TEXT_PULSE_MODE_0", u"TEXT_PULSE_MODE_1",
                                       u"TEXT_PULSE_MODE_2", u"UNKNOWN"};
    // capture indexes captures directly, so the loop bound must match that array's four entries.
    for (uint32_t capture = 0; capture < 4; ++capture) {
        LiveSnapshot s;
        s.pulseCapture = capture;
        EXPECT_EQ(
            U8(PresentLiveValues(s, kValueColor, kNoTexts).Field(ControlId::PulseCapture).text),
            U8(captures[capture]));
    }
}

// The same raw numbers go to every mode. Each mode fills at most one of the four analog fields,
// and modes 7 to 9 fill none.
TEST(Presentation, AnalogFieldByMode) {
    struct Case {
        uint32_t mode;
        std::vector<std::u16string> texts;  // 1044, 1045, 1120, 1122
    };
    const Case cases[] = {
        {0, {u"4294967295", u"", u"", u""}},
        {1, {u"4294967291", u"", u"", u""}},  // the signed analog value printed unsigned
        {2, {u"", u"-0.05", u"", u""}},
        {3, {u"", u"", u"-0.05", u""}},
        {4, {u"", u"", u"", u"-0.5"}},
        {5, {u"", u"", u"", u"-0.5"}},
        {6, {u"", u"", u"", u"-0.5"}},
        {7, {u"", u"", u"", u""}},
        {8, {u"", u"", u"", u""}},
        {9, {u"", u"", u"", u""}},
    };
    for (const Case& c : cases) {
        LiveSnapshot s;
        s.mode = c.mode;
        // The largest uint32_t makes mode 0 print the count unscaled. An analog value of -5 shows
        // as -0.05 in hundredths (modes 2 and 3) and as -0.5 in tenths (modes 4 to 6).
        s.pulseCount = 4294967295u;
        s.analogValue = -5;
        const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
        EXPECT_EQ(AnalogTexts(view), c.texts) << "mode " << c.mode;
        // The fixed units of 1044, 1045 and 1120 are never touched.
        EXPECT_FALSE(view.Field(ControlId::PulseCount).unit.has_value());
        EXPECT_FALSE(view.Field(ControlId::Voltage).unit.has_value());
        EXPECT_FALSE(view.Field(ControlId::Current).unit.has_value());
    }
}

// Thresholds use the mode's scale. 1234 becomes 12.34 in modes 2 and 3 and 123.4 in modes 4, 5, 6
// and 8. Lows keep trailing zeros, so -250 becomes -2.50 or -25.0.
TEST(Presentation, ThresholdsInTheUnitOfTheMode) {
    struct Case {
        uint32_t mode;
        std::u16string high, low, unit;
    };
    const Case cases[] = {
        {0, u"", u"", u""},
        {1, u"", u"", u""},
        {2, u"12.34", u"-2.50", u"PREFIX_VOLTAGE"},
        {3, u"12.34", u"-2.50", u"PREFIX_MAMPER"},
        {4, u"123.4", u"-25.0", u"PREFIX_DEGRE"},
        {5, u"123.4", u"-25.0", u"PREFIX_DEGRE"},
        {6, u"123.4", u"-25.0", u"PREFIX_DEGRE"},
        {7, u"", u"", u""},
        {8, u"123.4", u"-25.0", u"PREFIX_DEGRE"},
        {9, u"", u"", u""},
    };
    for (const Case& c : cases) {
        LiveSnapshot s;
        s.mode = c.mode;
        s.thresholdHigh = 1234;
        s.thresholdLow = -250;
        const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
        const FieldView& high = view.Field(ControlId::ThresholdHigh);
        const FieldView& low = view.Field(ControlId::ThresholdLow);
        EXPECT_EQ(U8(high.text), U8(c.high)) << "mode " << c.mode;
        EXPECT_EQ(U8(low.text), U8(c.low)) << "mode " << c.mode;
        // The unit is always set, to the empty text where there is no value.
        ASSERT_TRUE(high.unit && low.unit);
        EXPECT_EQ(U8(*high.unit), U8(c.unit)) << "mode " << c.mode;
        EXPECT_EQ(U8(*low.unit), U8(c.unit)) << "mode " << c.mode;
    }
}

// In modes 4 to 6, 9999 and -9999 are fault markers rather than temperatures. Mode 4 reads them
// the opposite way round from modes 5 and 6.
TEST(Presentation, TemperatureSensorFaultsAndValues) {
    struct Case {
        uint32_t mode;
        int32_t value;
        std::u16string text;
        uint32_t color;
        std::u16string unit;
    };
    // The value cases sit one step inside the markers: 9998 shows as 999.8 and -9998 as -999.8, in
    // the value colour with the degree unit. Zero prints as 0.0.
    const Case cases[] = {
        {4, 9999, u"TEXT_FCC", kErrorRed, u""},
        {4, -9999, u"TEXT_FOC", kErrorRed, u""},
        {5, 9999, u"TEXT_FOC", kErrorRed, u""},
        {5, -9999, u"TEXT_FCC", kErrorRed, u""},
        {6, 9999, u"TEXT_FOC", kErrorRed, u""},
        {6, -9999, u"TEXT_FCC", kErrorRed, u""},
        {4, 235, u"23.5", kValueColor, u"PREFIX_DEGRE"},
        {5, 9998, u"999.8", kValueColor, u"PREFIX_DEGRE"},
        {6, -9998, u"-999.8", kValueColor, u"PREFIX_DEGRE"},
        {6, 0, u"0.0", kValueColor, u"PREFIX_DEGRE"},
    };
    for (const Case& c : cases) {
        LiveSnapshot s;
        s.mode = c.mode;
        s.analogValue = c.value;
        const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
        const FieldView& t = view.Field(ControlId::Temperature);
        EXPECT_EQ(U8(t.text), U8(c.text)) << "mode " << c.mode << " value " << c.value;
        ASSERT_TRUE(t.color && t.unit);
        EXPECT_EQ(*t.color, c.color) << "mode " << c.mode << " value " << c.value;
        EXPECT_EQ(U8(*t.unit), U8(c.unit)) << "mode " << c.mode << " value " << c.value;
    }
    // Outside the temperature modes 9999 is an ordinary value and nothing is recoloured.
    LiveSnapshot s;
    // Mode 2 divides by 100, so 9999 reads 99.99 in the voltage field.
    s.mode = 2;
    s.analogValue = 9999;
    const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
    EXPECT_EQ(U8(view.Field(ControlId::Voltage).text), "99.99");
    EXPECT_FALSE(view.Field(ControlId::Temperature).color.has_value());
}

// Digital readings appear only in mode 8. The sensor number decides what is shown besides
// temperature: 0 shows temperature only, 1 to 3 add humidity, 4 adds pressure, and 5 or 7 turn all
// three to UNKNOWN.
TEST(Presentation, DigitalSensorFieldsOnlyInMode8) {
    struct Case {
        uint32_t mode;
        uint32_t sensor;
        std::u16string temperature, humidity, pressure;
    };
    const Case cases[] = {
        {8, 0, u"-12.5", u"", u""},
        {8, 1, u"-12.5", u"45.6", u""},
        {8, 2, u"-12.5", u"45.6", u""},
        {8, 3, u"-12.5", u"45.6", u""},
        {8, 4, u"-12.5", u"", u"10132.5"},
        {8, 5, u"UNKNOWN", u"UNKNOWN", u"UNKNOWN"},
        {8, 7, u"UNKNOWN", u"UNKNOWN", u"UNKNOWN"},
        {2, 1, u"", u"", u""},
        {7, 4, u"", u"", u""},
        {9, 0, u"", u"", u""},
    };
    for (const Case& c : cases) {
        LiveSnapshot s;
        s.mode = c.mode;
        s.digitalSensor = c.sensor;
        // The raw readings are in tenths, so -125, 456 and 101325 show as -12.5, 45.6 and 10132.5.
        s.digitalTemperature = -125;
        s.humidity = 456;
        s.pressure = 101325;
        const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
        const std::string where =
            "mode " + std::to_string(c.mode) + " sensor " + std::to_string(c.sensor);
        EXPECT_EQ(U8(view.Field(ControlId::DigitalTemperature).text), U8(c.temperature)) << where;
        EXPECT_EQ(U8(view.Field(ControlId::Humidity).text), U8(c.humidity)) << where;
        EXPECT_EQ(U8(view.Field(ControlId::Pressure).text), U8(c.pressure)) << where;
    }
}

// An unknown sensor in mode 8 blanks all four analog fields but still shows the threshold in
// degrees, with 300 becoming 30.0.
TEST(Presentation, Mode8WithUnknownSensor) {
    LiveSnapshot s;
    s.mode = 8;
    s.digitalSensor = 7;
    s.analogValue = 123;
    s.thresholdHigh = 300;
    const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
    EXPECT_EQ(AnalogTexts(view), (std::vector<std::u16string>{u"", u"", u"", u""}));
    EXPECT_EQ(U8(view.Field(ControlId::ThresholdHigh).text), "30.0");
    EXPECT_EQ(U8(*view.Field(ControlId::ThresholdHigh).unit), "PREFIX_DEGRE");
    EXPECT_EQ(U8(view.Field(ControlId::Humidity).text), "UNKNOWN");
}

// Each status bit drives its own field. Among the modes here, only mode 1 shows Io2; modes 0 and 2
// leave that field empty.
TEST(Presentation, StatusBits) {
    struct Case {
        uint32_t mode;
        uint32_t status;
        std::u16string io2, settings, calibration, relay;
        uint32_t settingsColor, calibrationColor;
    };
    using device::kStatusCalibrationError;
    using device::kStatusIo2;
    using device::kStatusRelayOn;
    using device::kStatusSettingsError;
    // The last two cases bracket the four bits. Every other bit set must leave all four fields in
    // their clear state, and all bits set must set all four.
    const Case cases[] = {
        {1, 0, u"TEXT_IO_FOC", u"TEXT_SETTINGS_OK", u"TEXT_CALIBR_OK", u"TEXT_RELAY_OFF",
         kGoodGreen, kGoodGreen},
        {1, kStatusIo2, u"TEXT_IO_FCC", u"TEXT_SETTINGS_OK", u"TEXT_CALIBR_OK", u"TEXT_RELAY_OFF",
         kGoodGreen, kGoodGreen},
        {2, kStatusIo2, u"", u"TEXT_SETTINGS_OK", u"TEXT_CALIBR_OK", u"TEXT_RELAY_OFF", kGoodGreen,
         kGoodGreen},
        {0, kStatusSettingsError, u"", u"TEXT_SETTINGS_ERR", u"TEXT_CALIBR_OK", u"TEXT_RELAY_OFF",
         kErrorRed, kGoodGreen},
        {0, kStatusCalibrationError, u"", u"TEXT_SETTINGS_OK", u"TEXT_CALIBR_ERR",
         u"TEXT_RELAY_OFF", kGoodGreen, kErrorRed},
        {0, kStatusRelayOn, u"", u"TEXT_SETTINGS_OK", u"TEXT_CALIBR_OK", u"TEXT_RELAY_ON",
         kGoodGreen, kGoodGreen},
        // Neighbouring bits mean nothing here.
        {1, ~(kStatusIo2 | kStatusRelayOn | kStatusSettingsError | kStatusCalibrationError),
         u"TEXT_IO_FOC", u"TEXT_SETTINGS_OK", u"TEXT_CALIBR_OK", u"TEXT_RELAY_OFF", kGoodGreen,
         kGoodGreen},
        {1, 0xFFFFFFFF, u"TEXT_IO_FCC", u"TEXT_SETTINGS_ERR", u"TEXT_CALIBR_ERR", u"TEXT_RELAY_ON",
         kErrorRed, kErrorRed},
    };
    for (const Case& c : cases) {
        LiveSnapshot s;
        s.mode = c.mode;
        s.status = c.status;
        const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
        const std::string where =
            "mode " + std::to_string(c.mode) + " status " + std::to_string(c.status);
        EXPECT_EQ(U8(view.Field(ControlId::Io2).text), U8(c.io2)) << where;
        EXPECT_EQ(U8(view.Field(ControlId::SettingsState).text), U8(c.settings)) << where;
        EXPECT_EQ(U8(view.Field(ControlId::CalibrationState).text), U8(c.calibration)) << where;
        EXPECT_EQ(U8(view.Field(ControlId::RelayState).text), U8(c.relay)) << where;
        // Settings and calibration are coloured green or red by their bit. The relay field never
        // gets a colour.
        EXPECT_EQ(view.Field(ControlId::SettingsState).color, c.settingsColor) << where;
        EXPECT_EQ(view.Field(ControlId::CalibrationState).color, c.calibrationColor) << where;
        EXPECT_FALSE(view.Field(ControlId::RelayState).color.has_value());
    }
}

// Any nonzero lock, including -1, denies remote control and disables both relay buttons. When
// remote control is allowed, only the button that changes the relay's current state is enabled.
TEST(Presentation, RemoteLockAndRelayButtons) {
    struct Case {
        int32_t lock;
        bool relayOn;
        std::u16string text;
        uint32_t color;
        bool onEnabled, offEnabled;
    };
    const Case cases[] = {
        {0, false, u"TEXT_ALLOWED", kGoodGreen, true, false},
        {0, true, u"TEXT_ALLOWED", kGoodGreen, false, true},
        {1, false, u"TEXT_DENIED", kErrorRed, false, false},
        {1, true, u"TEXT_DENIED", kErrorRed, false, false},
        {-1, true, u"TEXT_DENIED", kErrorRed, false, false},
    };
    for (const Case& c : cases) {
        LiveSnapshot s;
        s.remoteLock = c.lock;
        s.status = c.relayOn ? device::kStatusRelayOn : 0;
        const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
        const std::string where =
            "lock " + std::to_string(c.lock) + " relay " + std::to_string(c.relayOn);
        EXPECT_EQ(U8(view.Field(ControlId::RemoteControl).text), U8(c.text)) << where;
        EXPECT_EQ(view.Field(ControlId::RemoteControl).color, c.color) << where;
        EXPECT_EQ(view.relayOnEnabled, c.onEnabled) << where;
        EXPECT_EQ(view.relayOffEnabled, c.offEnabled) << where;
    }
}

// Zeros the device answered are values like any other.
TEST(Presentation, AllZeroRecordFromTheDevice) {
    // This passes only if a default LiveSnapshot counts every block as known, unlike the masks set
    // in the next test.
    const DashboardView view = PresentLiveValues(LiveSnapshot{}, kValueColor, kNoTexts);
    EXPECT_EQ(U8(view.Field(ControlId::Mode).text), "TEXT_MODE_0");
    EXPECT_EQ(U8(view.Field(ControlId::PulseCount).text), "0");
    EXPECT_EQ(U8(view.Field(ControlId::SupplyVoltage).text), "0.00");
    EXPECT_EQ(U8(view.Field(ControlId::SettingsState).text), "TEXT_SETTINGS_OK");
    EXPECT_EQ(view.Field(ControlId::SettingsState).color, kGoodGreen);
    EXPECT_EQ(U8(view.Field(ControlId::CalibrationState).text), "TEXT_CALIBR_OK");
    EXPECT_EQ(U8(view.Field(ControlId::RelayState).text), "TEXT_RELAY_OFF");
    EXPECT_EQ(U8(view.Field(ControlId::RemoteControl).text), "TEXT_ALLOWED");
    EXPECT_TRUE(view.relayOnEnabled);
    EXPECT_FALSE(view.relayOffEnabled);
    EXPECT_TRUE(view.restartEnabled);
    // Every field appears once, under its own id.
    for (size_t i = 0; i < kValueFields.size(); ++i) EXPECT_EQ(view.fields[i].id, kValueFields[i]);
}

// Values the device has not given since they were cleared are not made up:
// one block missing leaves every field empty, its unit and colour as they
// were, and the commands off.
TEST(Presentation, NothingShownUntilEveryBlockIsKnown) {
    // This snapshot would show a fault text, a relay and a red settings state, so a single value
    // that slipped past the block check would be caught.
    LiveSnapshot s;
    s.mode = 4;
    s.analogValue = 9999;
    s.status = device::kStatusRelayOn | device::kStatusSettingsError;
    s.thresholdHigh = 100;
    // The masks are no blocks at all, then kAllLiveBlocks with each of blocks 0 to 4 cleared in
    // turn. The loop therefore covers five live blocks.
    std::vector<uint32_t> masks = {0};
    for (size_t block = 0; block < 5; ++block)
        masks.push_back(device::kAllLiveBlocks & ~(1u << block));
    for (uint32_t blocks : masks) {
        s.blocks = blocks;
        const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
        for (size_t i = 0; i < kValueFields.size(); ++i) {
            EXPECT_EQ(view.fields[i].id, kValueFields[i]);
            EXPECT_TRUE(view.fields[i].text.empty()) << blocks << " field " << i;
            EXPECT_FALSE(view.fields[i].unit.has_value()) << blocks << " field " << i;
            EXPECT_FALSE(view.fields[i].color.has_value()) << blocks << " field " << i;
        }
        EXPECT_FALSE(view.relayOnEnabled) << blocks;
        EXPECT_FALSE(view.relayOffEnabled) << blocks;
        EXPECT_FALSE(view.restartEnabled) << blocks;
    }
    // With every block known, the same data shows again. 9999 in mode 4 is the short-circuit text,
    // and relay-off is enabled because the relay is on.
    s.blocks = device::kAllLiveBlocks;
    const DashboardView view = PresentLiveValues(s, kValueColor, kNoTexts);
    EXPECT_EQ(U8(view.Field(ControlId::Temperature).text), "TEXT_FCC");
    EXPECT_TRUE(view.relayOffEnabled);
    EXPECT_TRUE(view.restartEnabled);
}

// Values are converted to float and printed with fixed decimals: two for hundredths and one for
// tenths. -1 in mode 4 prints as -0.1, so the sign of a value below one survives.
TEST(Presentation, NumbersInSinglePrecisionWithCFormats) {
    LiveSnapshot s;
    s.mode = 2;
    s.analogValue = 1234;
    EXPECT_EQ(U8(PresentLiveValues(s, kValueColor, kNoTexts).Field(ControlId::Voltage).text),
              "12.34");
    s.analogValue = -5;
    EXPECT_EQ(U8(PresentLiveValues(s, kValueColor, kNoTexts).Field(ControlId::Voltage).text),
              "-0.05");
    s.mode = 4;
    s.analogValue = -1;
    EXPECT_EQ(U8(PresentLiveValues(s, kValueColor, kNoTexts).Field(ControlId::Temperature).text),
              "-0.1");
    s = LiveSnapshot{};
    s.supplyVoltage = 1234;
    EXPECT_EQ(U8(PresentLiveValues(s, kValueColor, kNoTexts).Field(ControlId::SupplyVoltage).text),
              "12.34");
    // 16777217 has no single-precision form and becomes 16777216 before dividing.
    s.supplyVoltage = 16777217;
    EXPECT_EQ(U8(PresentLiveValues(s, kValueColor, kNoTexts).Field(ControlId::SupplyVoltage).text),
              "167772.16");
    // Near 42949672, single-precision values are spaced 4 apart. The quotient 42949672.96
    // therefore rounds to 42949672 and prints as 42949672.00.
    s.supplyVoltage = 4294967295u;
    EXPECT_EQ(U8(PresentLiveValues(s, kValueColor, kNoTexts).Field(ControlId::SupplyVoltage).text),
              "42949672.00");
}

// Every field gets a distinct value, and the signed ones a negative value, so a swapped, truncated
// or sign-dropping copy fails.
TEST(Presentation, SnapshotCopiesEveryField) {
    device::LiveValues live;
    live.status = 1;
    live.mode = 2;
    live.pulseCapture = 3;
    live.remoteLock = -4;
    live.pulseCount = 5;
    live.thresholdHigh = -6;
    live.thresholdLow = 7;
    live.analogValue = -8;
    live.supplyVoltage = 9;
    live.digitalSensor = 10;
    live.digitalTemperature = -11;
    live.humidity = 12;
    live.pressure = -13;
    const LiveSnapshot s = TakeSnapshot(live);
    EXPECT_EQ(s.status, 1u);
    EXPECT_EQ(s.mode, 2u);
    EXPECT_EQ(s.pulseCapture, 3u);
    EXPECT_EQ(s.remoteLock, -4);
    EXPECT_EQ(s.pulseCount, 5u);
    EXPECT_EQ(s.thresholdHigh, -6);
    EXPECT_EQ(s.thresholdLow, 7);
    EXPECT_EQ(s.analogValue, -8);
    EXPECT_EQ(s.supplyVoltage, 9u);
    EXPECT_EQ(s.digitalSensor, 10u);
    EXPECT_EQ(s.digitalTemperature, -11);
    EXPECT_EQ(s.humidity, 12u);
    EXPECT_EQ(s.pressure, -13);
}

// Texts come from the language table given.
TEST(Presentation, TextsComeFromTheLanguageTable) {
    const auto dir = std::filesystem::temp_directory_path();
    // The process id makes the file name differ between test processes running at once.
    const std::string path = (dir / ("dash_pres_" + std::to_string(::getpid()) + ".lng")).string();
    // Only three keys are given, so any other text falls back to its key, as the RelayState check
    // below shows.
    std::ofstream(path) << "TEXT_MODE_2=Voltage input\nPREFIX_VOLTAGE=V\n"
                           "TEXT_ALLOWED=Allowed\n";
    language::LanguageTable texts;
    ASSERT_TRUE(texts.Load(path));
    LiveSnapshot s;
    s.mode = 2;
    s.thresholdHigh = 500;
    const DashboardView view = PresentLiveValues(s, kValueColor, texts);
    EXPECT_EQ(U8(view.Field(ControlId::Mode).text), "Voltage input");
    EXPECT_EQ(U8(*view.Field(ControlId::ThresholdHigh).unit), "V");
    EXPECT_EQ(U8(view.Field(ControlId::RemoteControl).text), "Allowed");
    EXPECT_EQ(U8(view.Field(ControlId::RelayState).text), "TEXT_RELAY_OFF");  // missing: the key
    std::filesystem::remove(path);
}

// --- Loss check and banner, on a fake millisecond clock ---

// Refresh ticks every periodMs from `from` up to `to`; reads(t) says whether the
// poller read a block since the previous tick. Returns the tick count at which
// the banner first showed, 0 when it never did.
template <typename Reads>
uint64_t FirstBanner(LossMonitor& monitor, device::LiveValues& live, uint64_t from, uint64_t to,
                     uint64_t periodMs, Reads reads) {
    // A read bumps readCount before Tick, so the tick sees that read at once.
    for (uint64_t t = from; t <= to; t += periodMs) {
        if (reads(t)) live.readCount.fetch_add(1);
        monitor.Tick(t, live);
        if (monitor.Banner().visible) return t;
    }
    return 0;
}

// Each test gets fresh LiveValues and a fresh LossMonitor, with no reads counted.
class LossMonitorTest : public ::testing::Test {
protected:
    device::LiveValues live;
    LossMonitor monitor;
};

// The check at 5000 finds no reads. It forgets only which blocks are known, keeps firmwareWord and
// running, and sets the next check 1200 ms later (5000 + 1200 = 6200).
TEST_F(LossMonitorTest, FirstTickWithoutReadsForgetsValuesAndShowsBanner) {
    for (size_t block = 0; block < 5; ++block) live.BlockRead(block);
    live.readCount = 0;
    live.firmwareWord = 0x0203;
    live.running = 1;
    monitor.Tick(5000, live);
    EXPECT_TRUE(monitor.Banner().visible);
    EXPECT_TRUE(monitor.Banner().textShown);
    EXPECT_EQ(live.knownBlocks.load(), 0u);
    EXPECT_EQ(TakeSnapshot(live).blocks, 0u);
    EXPECT_EQ(live.firmwareWord.load(), 0x0203u);
    EXPECT_EQ(live.running.load(), 1u);
    EXPECT_EQ(monitor.Deadline(), 6200u);
}

// A check that sees reads keeps the banner hidden and the known blocks, and zeroes readCount for
// the next interval.
TEST_F(LossMonitorTest, ReadsKeepBannerHiddenAndResetCounterAtChecks) {
    for (size_t block = 0; block < 5; ++block) live.BlockRead(block);
    monitor.Tick(5000, live);
    EXPECT_FALSE(monitor.Banner().visible);
    EXPECT_EQ(live.readCount.load(), 0u);
    EXPECT_EQ(live.knownBlocks.load(), device::kAllLiveBlocks);
    // Between checks the counter is left alone.
    live.readCount = 2;
    monitor.Tick(5200, live);
    EXPECT_EQ(live.readCount.load(), 2u);
    EXPECT_FALSE(monitor.Banner().visible);
}

// The banner must appear no sooner than 1200 ms and no later than 2400 ms plus one tick after the
// last read. A read just after a check is only counted at the next check, and the loss is seen at
// the one after that.
TEST(LossMonitor, LossShownBetween1200And2400MsAfterLastRead) {
    struct Case {
        uint64_t period;
        uint64_t lastRead;
    };
    // TCP and serial periods, with the last read at different phases of the check.
    const Case cases[] = {{200, 10000}, {200, 10200}, {200, 10600},
                          {100, 10000}, {100, 10700}, {100, 11100}};
    for (const Case& c : cases) {
        device::LiveValues live;
        LossMonitor monitor;
        const uint64_t shown = FirstBanner(monitor, live, 10000, 20000, c.period,
                                           [&](uint64_t t) { return t <= c.lastRead; });
        ASSERT_NE(shown, 0u) << "period " << c.period << " last read " << c.lastRead;
        EXPECT_GE(shown, c.lastRead + 1200) << "period " << c.period << " last " << c.lastRead;
        EXPECT_LE(shown, c.lastRead + 2400 + c.period)
            << "period " << c.period << " last " << c.lastRead;
    }
}

TEST(LossMonitor, DeviceAnsweringEvery1100MsNeverShowsBanner) {
    for (uint64_t period : {100u, 200u}) {
        device::LiveValues live;
        // readCount starts at 1, so the first check at 1000 counts as having a read.
        live.readCount = 1;
        LossMonitor monitor;
        // Reads every 1100 ms come faster than the 1200 ms check interval, so each check finds at
        // least one read.
        EXPECT_EQ(FirstBanner(monitor, live, 1000, 30000, period,
                              [&](uint64_t t) { return (t - 1000) % 1100 < period; }),
                  0u)
            << "period " << period;
    }
}

// With no reads, the banner is visible from the first tick. Its text toggles every fourth tick,
// first at index 3, giving three on, then four off, four on and so on.
TEST_F(LossMonitorTest, BannerBlinksEveryFourthTickAndHidesOnData) {
    std::vector<bool> text;
    for (uint64_t t = 1000; t < 1000 + 16 * 200; t += 200) {
        monitor.Tick(t, live);
        ASSERT_TRUE(monitor.Banner().visible);
        text.push_back(monitor.Banner().textShown);
    }
    // Loss checks in between do not restart the rhythm.
    const std::vector<bool> expected = {true, true, true, false, false, false, false, true,
                                        true, true, true, false, false, false, false, true};
    EXPECT_EQ(text, expected);

    // The first tick with a read hides it, between checks as well.
    live.readCount = 1;
    monitor.Tick(1000 + 16 * 200, live);
    EXPECT_FALSE(monitor.Banner().visible);
}

// After HideBanner, a new loss must show the banner with its text on, even though it was last
// blinked off.
TEST_F(LossMonitorTest, ShownBannerRestartsWithTextWhenShownAgain) {
    for (uint64_t t = 1000; t < 1000 + 4 * 200; t += 200) monitor.Tick(t, live);
    ASSERT_FALSE(monitor.Banner().textShown);  // blinked off
    monitor.HideBanner();
    monitor.Tick(5000, live);  // the next check finds no reads
    EXPECT_TRUE(monitor.Banner().visible);
    EXPECT_TRUE(monitor.Banner().textShown);
}

// HideBanner and ClearValues leave the check deadline set by the tick at 1000 in place, so only a
// tick past 2200 runs the next check.
TEST_F(LossMonitorTest, DeadlineSurvivesADisconnect) {
    live.readCount = 1;
    monitor.Tick(1000, live);  // check at 1000, next after 2200
    monitor.HideBanner();      // disconnected
    live.ClearValues();
    live.readCount = 0;
    live.BlockRead(3);
    // readCount is zeroed again after BlockRead, so the later check sees no reads however
    // BlockRead counts them.
    live.readCount = 0;
    // A new connection's first tick 500 ms later runs no check yet.
    monitor.Tick(1500, live);
    EXPECT_FALSE(monitor.Banner().visible);
    EXPECT_EQ(live.knownBlocks.load(), device::kModeBlock);
    // 2201 is just past the deadline, so this tick checks, finds no reads, shows the banner and
    // forgets the mode block.
    monitor.Tick(2201, live);
    EXPECT_TRUE(monitor.Banner().visible);
    EXPECT_EQ(live.knownBlocks.load(), 0u);
}

}  // namespace
}  // namespace dashboard
