/*
 * Turns one snapshot of the device's live values into what the dashboard's value fields and device
 * buttons show, and tracks the lost-connection banner. PresentLiveValues reads the decoded
 * quantities and fills a DashboardView with a text for each field, plus a unit and colour where
 * those change; the window copies that view onto its widgets. LossMonitor is ticked once per
 * refresh, before the presentation. It applies the loss rule to the poller's read counter, clears
 * the values on a loss and steps the banner's blink.
 */
#include "dashboard/presentation.h"

#include <algorithm>

#include "device/quantities.h"
#include "language/language_table.h"

namespace dashboard {

namespace {

std::u16string Ascii(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// n becomes a single digit character: prefix TEXT_MODE_ with n 3 gives the key TEXT_MODE_3, which
// ComposedText then looks up.
std::u16string NumberedKey(const char16_t* prefix, int64_t n) {
    return std::u16string(prefix) + static_cast<char16_t>(u'0' + n);
}

// QuantityText gives plain ASCII, which is widened byte by byte to UTF-16.
std::u16string NumberText(const device::Quantity& quantity) {
    return Ascii(device::QuantityText(quantity).c_str());
}

// The unit's text; none for a quantity without a unit.
std::u16string UnitText(const language::LanguageTable& texts, device::Unit unit) {
    switch (unit) {
        case device::Unit::Volt:
            return texts.Text(language::key::PREFIX_VOLTAGE);
        case device::Unit::Milliampere:
            return texts.Text(language::key::PREFIX_MAMPER);
        case device::Unit::Celsius:
            return texts.Text(language::key::PREFIX_DEGRE);
        case device::Unit::Percent:
            return texts.Text(language::key::PREFIX_HUMI);
        case device::Unit::Pascal:
            return texts.Text(language::key::PREFIX_PREAS);
        case device::Unit::None:
            break;
    }
    return std::u16string();
}

}  // namespace

const FieldView& DashboardView::Field(ControlId id) const {
    const auto it = std::find(kValueFields.begin(), kValueFields.end(), id);
    // The position of id in kValueFields is its index into fields, because PresentLiveValues fills
    // fields in that same order.
    return fields[static_cast<size_t>(it - kValueFields.begin())];
}

FieldView& DashboardView::Field(ControlId id) {
    const auto it = std::find(kValueFields.begin(), kValueFields.end(), id);
    return fields[static_cast<size_t>(it - kValueFields.begin())];
}

DashboardView PresentLiveValues(const LiveSnapshot& v, uint32_t valueColor,
                                const language::LanguageTable& texts) {
    const auto keyText = [&texts](language::Key key) { return std::u16string(texts.Text(key)); };
    using device::QuantityId;
    DashboardView view;
    // Ids are set before the early return, so even an empty view addresses every field and the
    // window can empty them all.
    for (size_t i = 0; i < kValueFields.size(); ++i) view.fields[i].id = kValueFields[i];
    // If any block is missing, every text stays empty, every unit and colour stays unset, and all
    // three buttons stay off.
    if ((v.blocks & device::kAllLiveBlocks) != device::kAllLiveBlocks) return view;
    view.restartEnabled = true;
    auto field = [&view](ControlId id) -> FieldView& { return view.Field(id); };
    const device::Quantities q = device::QuantitiesOf(v);
    // A flag quantity counts as on when its raw value is non-zero.
    auto on = [&q](QuantityId id) { return q[id].raw != 0; };

    const device::Quantity& mode = q[QuantityId::Mode];
    field(ControlId::Mode).text =
        mode.known ? texts.ComposedText(NumberedKey(u"TEXT_MODE_", mode.raw)) : kUnknownText;
    field(ControlId::SupplyVoltage).text = NumberText(q[QuantityId::SupplyVoltage]);
    // An absent IO2 input leaves its field empty.
    if (q[QuantityId::Io2Closed].present) {
        field(ControlId::Io2).text = keyText(
            on(QuantityId::Io2Closed) ? language::key::TEXT_IO_FCC : language::key::TEXT_IO_FOC);
    }
    const device::Quantity& capture = q[QuantityId::PulseCapture];
    field(ControlId::PulseCapture).text =
        capture.known ? texts.ComposedText(NumberedKey(u"TEXT_PULSE_MODE_", capture.raw))
                      : kUnknownText;

    // Thresholds are in the unit of the measured quantity.
    for (const auto& [id, control] :
         {std::pair{QuantityId::ThresholdHigh, ControlId::ThresholdHigh},
          std::pair{QuantityId::ThresholdLow, ControlId::ThresholdLow}}) {
        FieldView& threshold = field(control);
        if (q[id].present) threshold.text = NumberText(q[id]);
        // The unit is set even when the threshold is absent, and a quantity without a unit gives
        // an empty unit text.
        threshold.unit = UnitText(texts, q[id].unit);
    }

    const bool settingsError = on(QuantityId::SettingsError);
    field(ControlId::SettingsState).text =
        keyText(settingsError ? language::key::TEXT_SETTINGS_ERR : language::key::TEXT_SETTINGS_OK);
    field(ControlId::SettingsState).color = settingsError ? kErrorRed : kGoodGreen;
    const bool calibrationError = on(QuantityId::CalibrationError);
    field(ControlId::CalibrationState).text =
        keyText(calibrationError ? language::key::TEXT_CALIBR_ERR : language::key::TEXT_CALIBR_OK);
    field(ControlId::CalibrationState).color = calibrationError ? kErrorRed : kGoodGreen;

    // The four analog fields show only what the mode measures; the counter
    // runs in every mode.
    for (const auto& [id, control] : {std::pair{QuantityId::PulseCount, ControlId::PulseCount},
                                      std::pair{QuantityId::Voltage, ControlId::Voltage},
                                      std::pair{QuantityId::Current, ControlId::Current}}) {
        // A quantity that the current mode does not measure leaves its field empty.
        if (q[id].present && q[id].measured) field(control).text = NumberText(q[id]);
    }
    if (const device::Quantity& t = q[QuantityId::Temperature]; t.present) {
        FieldView& temperature = field(ControlId::Temperature);
        // A sensor fault replaces the number. A short circuit has one text and any other fault
        // another; either is shown in red with the unit cleared. A good reading restores the value
        // colour and the unit.
        if (t.fault != device::SensorFault::None) {
            const bool shortCircuit = t.fault == device::SensorFault::ShortCircuit;
            temperature.text =
                keyText(shortCircuit ? language::key::TEXT_FCC : language::key::TEXT_FOC);
            temperature.color = kErrorRed;
            temperature.unit = std::u16string();
        } else {
            temperature.text = NumberText(t);
            temperature.color = valueColor;
            temperature.unit = UnitText(texts, t.unit);
        }
    }

    // The digital sensor's fields keep the units of the window set-up.
    const std::pair<QuantityId, ControlId> digital[] = {
        {QuantityId::DigitalTemperature, ControlId::DigitalTemperature},
        {QuantityId::Humidity, ControlId::Humidity},
        {QuantityId::Pressure, ControlId::Pressure}};
    const device::Quantity& sensor = q[QuantityId::DigitalSensor];
    for (const auto& [id, control] : digital) {
        // When the digital sensor quantity is present but not known, all three fields show
        // UNKNOWN. Otherwise each field shows its value when present. Units are never set here.
        if (sensor.present && !sensor.known) {
            field(control).text = kUnknownText;
        } else if (q[id].present) {
            field(control).text = NumberText(q[id]);
        }
    }

    const bool relayOn = on(QuantityId::RelayOn);
    field(ControlId::RelayState).text =
        keyText(relayOn ? language::key::TEXT_RELAY_ON : language::key::TEXT_RELAY_OFF);

    FieldView& remote = field(ControlId::RemoteControl);
    if (on(QuantityId::RemoteLocked)) {
        remote.text = keyText(language::key::TEXT_DENIED);
        remote.color = kErrorRed;
        // When remote control is denied, both relay buttons are off whatever the relay state.
        view.relayOnEnabled = view.relayOffEnabled = false;
    } else {
        remote.text = keyText(language::key::TEXT_ALLOWED);
        remote.color = kGoodGreen;
        // Only the opposite command is offered, so a relay that is on enables just the off button.
        view.relayOnEnabled = !relayOn;
        view.relayOffEnabled = relayOn;
    }
    return view;
}

void LossMonitor::Tick(uint64_t nowMs, device::LiveValues& values) {
    if (rule_.Due(nowMs)) {
        // The poller asks all the time.
        rule_.Asked();
        // Any read since the last due check is reported to the rule. The counter is then zeroed so
        // the next period starts from nothing.
        if (values.readCount.load() != 0) {
            rule_.Read();
            values.readCount.store(0);
        }
        // A failed check clears the values. A hidden banner is then shown with its text on and the
        // blink count restarted, while a banner already up keeps its blink.
        if (rule_.Check(nowMs, false)) {
            values.ClearValues();
            if (!banner_.visible) {
                banner_.textShown = true;
                banner_.visible = true;
                blinkTicks_ = 0;
            }
        }
    }

    // Reads counted since the last check hide the banner at once, without waiting for the next
    // check. Otherwise the text flips every kBlinkTicks refreshes: with 4, it shows for four ticks
    // and is empty for the next four. The count also runs while the banner is hidden.
    if (values.readCount.load() != 0) {
        banner_.visible = false;
    } else if (++blinkTicks_ >= kBlinkTicks) {
        blinkTicks_ = 0;
        banner_.textShown = !banner_.textShown;
    }
}

}  // namespace dashboard
