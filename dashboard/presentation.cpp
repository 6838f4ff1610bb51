#include "dashboard/presentation.h"

#include <algorithm>
#include <cstdio>

#include "language/language_table.h"

namespace dashboard {

namespace {

std::u16string Text(language::Key key) {
    return language::GetText(key);
}

std::u16string Ascii(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string FormatUnsigned(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    return Ascii(buffer);
}

std::u16string NumberedKey(const char16_t* prefix, uint32_t n) {
    return std::u16string(prefix) + static_cast<char16_t>(u'0' + n);
}

bool Bit(uint32_t status, uint32_t mask) {
    return (status & mask) != 0;
}

}  // namespace

std::u16string FormatHundredths(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value / 100.0f));
    return Ascii(buffer);
}

std::u16string FormatTenths(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(value / 10.0f));
    return Ascii(buffer);
}

const FieldView& DashboardView::Field(ControlId id) const {
    const auto it = std::find(kValueFields.begin(), kValueFields.end(), id);
    return fields[static_cast<size_t>(it - kValueFields.begin())];
}

FieldView& DashboardView::Field(ControlId id) {
    const auto it = std::find(kValueFields.begin(), kValueFields.end(), id);
    return fields[static_cast<size_t>(it - kValueFields.begin())];
}

DashboardView PresentLiveValues(const LiveSnapshot& v, uint32_t valueColor) {
    DashboardView view;
    for (size_t i = 0; i < kValueFields.size(); ++i) view.fields[i].id = kValueFields[i];
    if ((v.blocks & device::kAllLiveBlocks) != device::kAllLiveBlocks) return view;
    view.restartEnabled = true;
    auto field = [&view](ControlId id) -> FieldView& { return view.Field(id); };

    field(ControlId::Mode).text =
        v.mode <= 8 ? language::GetComposedText(NumberedKey(u"TEXT_MODE_", v.mode)) : kUnknownText;
    field(ControlId::SupplyVoltage).text = FormatHundredths(static_cast<float>(v.supplyVoltage));
    if (v.mode == 1) {
        field(ControlId::Io2).text =
            Text(Bit(v.status, device::kStatusIo2) ? language::key::TEXT_IO_FCC
                                                   : language::key::TEXT_IO_FOC);
    }
    field(ControlId::PulseCapture).text =
        v.pulseCapture <= 2
            ? language::GetComposedText(NumberedKey(u"TEXT_PULSE_MODE_", v.pulseCapture))
            : kUnknownText;

    // Thresholds are in the unit of the measured quantity.
    FieldView& high = field(ControlId::ThresholdHigh);
    FieldView& low = field(ControlId::ThresholdLow);
    switch (v.mode) {
        case 2:
        case 3: {
            const std::u16string unit =
                Text(v.mode == 2 ? language::key::PREFIX_VOLTAGE : language::key::PREFIX_MAMPER);
            high.text = FormatHundredths(static_cast<float>(v.thresholdHigh));
            low.text = FormatHundredths(static_cast<float>(v.thresholdLow));
            high.unit = low.unit = unit;
            break;
        }
        case 4:
        case 5:
        case 6:
        case 8:
            high.text = FormatTenths(static_cast<float>(v.thresholdHigh));
            low.text = FormatTenths(static_cast<float>(v.thresholdLow));
            high.unit = low.unit = Text(language::key::PREFIX_DEGRE);
            break;
        default:
            high.unit = low.unit = std::u16string();
            break;
    }

    const bool settingsError = Bit(v.status, device::kStatusSettingsError);
    field(ControlId::SettingsState).text =
        Text(settingsError ? language::key::TEXT_SETTINGS_ERR : language::key::TEXT_SETTINGS_OK);
    field(ControlId::SettingsState).color = settingsError ? kErrorRed : kGoodGreen;
    const bool calibrationError = Bit(v.status, device::kStatusCalibrationError);
    field(ControlId::CalibrationState).text =
        Text(calibrationError ? language::key::TEXT_CALIBR_ERR : language::key::TEXT_CALIBR_OK);
    field(ControlId::CalibrationState).color = calibrationError ? kErrorRed : kGoodGreen;

    switch (v.mode) {
        case 0:
            field(ControlId::PulseCount).text = FormatUnsigned(v.pulseCount);
            break;
        case 1:
            field(ControlId::PulseCount).text =
                FormatUnsigned(static_cast<uint32_t>(v.analogValue));
            break;
        case 2:
            field(ControlId::Voltage).text = FormatHundredths(static_cast<float>(v.analogValue));
            break;
        case 3:
            field(ControlId::Current).text = FormatHundredths(static_cast<float>(v.analogValue));
            break;
        case 4:
        case 5:
        case 6: {
            // A sensor fault reads 9999 or -9999; which end means which fault
            // depends on the sensor type, and mode 4's sensor has it reversed.
            FieldView& temperature = field(ControlId::Temperature);
            if (v.analogValue == 9999 || v.analogValue == -9999) {
                const bool fcc = (v.analogValue == 9999) == (v.mode == 4);
                temperature.text = Text(fcc ? language::key::TEXT_FCC : language::key::TEXT_FOC);
                temperature.color = kErrorRed;
                temperature.unit = std::u16string();
            } else {
                temperature.text = FormatTenths(static_cast<float>(v.analogValue));
                temperature.color = valueColor;
                temperature.unit = Text(language::key::PREFIX_DEGRE);
            }
            break;
        }
        default:
            break;
    }

    if (v.mode == 8) {
        FieldView& temperature = field(ControlId::DigitalTemperature);
        FieldView& humidity = field(ControlId::Humidity);
        FieldView& pressure = field(ControlId::Pressure);
        if (v.digitalSensor <= 4) {
            temperature.text = FormatTenths(static_cast<float>(v.digitalTemperature));
            if (v.digitalSensor >= 1 && v.digitalSensor <= 3) {
                humidity.text = FormatTenths(static_cast<float>(v.humidity));
            }
            if (v.digitalSensor == 4) pressure.text = FormatTenths(static_cast<float>(v.pressure));
        } else {
            temperature.text = humidity.text = pressure.text = kUnknownText;
        }
    }

    const bool relayOn = Bit(v.status, device::kStatusRelayOn);
    field(ControlId::RelayState).text =
        Text(relayOn ? language::key::TEXT_RELAY_ON : language::key::TEXT_RELAY_OFF);

    FieldView& remote = field(ControlId::RemoteControl);
    if (v.remoteLock != 0) {
        remote.text = Text(language::key::TEXT_DENIED);
        remote.color = kErrorRed;
        view.relayOnEnabled = view.relayOffEnabled = false;
    } else {
        remote.text = Text(language::key::TEXT_ALLOWED);
        remote.color = kGoodGreen;
        view.relayOnEnabled = !relayOn;
        view.relayOffEnabled = relayOn;
    }
    return view;
}

void LossMonitor::Tick(uint64_t nowMs, device::LiveValues& values) {
    if (nowMs > lossDeadline_) {
        if (values.readCount.load() == 0) {
            values.ClearValues();
            if (!banner_.visible) {
                banner_.textShown = true;
                banner_.visible = true;
                blinkTicks_ = 0;
            }
        } else {
            values.readCount.store(0);
        }
        lossDeadline_ = nowMs + kLossCheckPeriodMs;
    }

    if (values.readCount.load() != 0) {
        banner_.visible = false;
    } else if (++blinkTicks_ >= kBlinkTicks) {
        blinkTicks_ = 0;
        banner_.textShown = !banner_.textShown;
    }
}

}  // namespace dashboard
