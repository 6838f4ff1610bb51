#pragma once
// What the dashboard shows of the live values: the texts, units and colours of
// its seventeen value fields, the relay buttons' states, and the banner that
// blinks while the device does not answer. Plain logic; the window applies it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "dashboard/control_id.h"
#include "device/live_values.h"
#include "device/loss_rule.h"
#include "language/language_table.h"

namespace dashboard {

// The seventeen value fields, in template order.
inline constexpr std::array<ControlId, 17> kValueFields = {ControlId::PulseCount,
                                                           ControlId::Voltage,
                                                           ControlId::Current,
                                                           ControlId::Temperature,
                                                           ControlId::DigitalTemperature,
                                                           ControlId::Humidity,
                                                           ControlId::Pressure,
                                                           ControlId::RelayState,
                                                           ControlId::RemoteControl,
                                                           ControlId::Mode,
                                                           ControlId::PulseCapture,
                                                           ControlId::ThresholdHigh,
                                                           ControlId::ThresholdLow,
                                                           ControlId::SettingsState,
                                                           ControlId::CalibrationState,
                                                           ControlId::SupplyVoltage,
                                                           ControlId::Io2};

// State colours, 0x00BBGGRR.
inline constexpr uint32_t kErrorRed = 0x000000E3;   // 227, 0, 0
inline constexpr uint32_t kGoodGreen = 0x00009600;  // 0, 150, 0

// Texts for an unknown mode or sensor are shown as they are, not looked up.
inline constexpr char16_t kUnknownText[] = u"UNKNOWN";

// The device values of one refresh, copied field by field from LiveValues.
using device::LiveSnapshot;
using device::TakeSnapshot;

// What one field is given. Unit and colour are changed only when set; a field
// keeps the ones it had otherwise.
struct FieldView {
    ControlId id = ControlId::None;
    std::u16string text;
    std::optional<std::u16string> unit;
    std::optional<uint32_t> color;
};

struct DashboardView {
    std::array<FieldView, kValueFields.size()> fields;
    bool relayOnEnabled = false;
    bool relayOffEnabled = false;
    bool restartEnabled = false;

    // The view of a field; `id` must be one of kValueFields.
    const FieldView& Field(ControlId id) const;
    FieldView& Field(ControlId id);
};

// The presentation of one snapshot's quantities; texts come from the language
// table, values in valueColor unless a state colour applies. Until every block is known (the
// device has not answered since the values were cleared) all fields are empty
// and the device commands are off: nothing is shown that the device did not say.
DashboardView PresentLiveValues(const LiveSnapshot& values, uint32_t valueColor,
                                const language::LanguageTable& texts);

// The banner that reports a lost connection.
struct BannerState {
    bool visible = false;
    bool textShown = true;  // false while blinking off (empty text)
};

inline constexpr uint64_t kLossCheckPeriodMs = device::kLossCheckMs;
inline constexpr int kBlinkTicks = 4;

// Detects a device that stopped answering from the poller's read counter by
// the loss rule, and blinks the banner. One object lives as long as the
// program (Application holds it): its deadline is not reset by a disconnect.
class LossMonitor {
public:
    // The loss check and banner steps of one refresh at tick count nowMs (ms):
    // a check period without any read forgets the values and shows the banner.
    void Tick(uint64_t nowMs, device::LiveValues& values);
    void HideBanner() { banner_.visible = false; }

    const BannerState& Banner() const { return banner_; }
    uint64_t Deadline() const { return rule_.DeadlineMs(); }

private:
    device::LossRule rule_;
    int blinkTicks_ = 0;
    BannerState banner_;
};

}  // namespace dashboard
