#pragma once
// What the dashboard shows of the live values: the texts, units and colours of
// its seventeen value fields, the relay buttons' states, and the banner that
// blinks while the device does not answer. Plain logic; the window applies it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "device/live_values.h"

namespace dashboard {

// Value fields, by control id.
inline constexpr int kFieldPulseCount = 1044;
inline constexpr int kFieldVoltage = 1045;
inline constexpr int kFieldCurrent = 1120;
inline constexpr int kFieldTemperature = 1122;
inline constexpr int kFieldDigitalTemperature = 1128;
inline constexpr int kFieldHumidity = 1129;
inline constexpr int kFieldPressure = 1131;
inline constexpr int kFieldRelayState = 1150;
inline constexpr int kFieldRemoteControl = 1151;
inline constexpr int kFieldMode = 1137;
inline constexpr int kFieldPulseCapture = 1138;
inline constexpr int kFieldThresholdHigh = 1140;
inline constexpr int kFieldThresholdLow = 1142;
inline constexpr int kFieldSettingsState = 1144;
inline constexpr int kFieldCalibrationState = 1146;
inline constexpr int kFieldSupplyVoltage = 1154;
inline constexpr int kFieldIo2 = 1156;

inline constexpr std::array<int, 17> kValueFields = {kFieldPulseCount,
                                                     kFieldVoltage,
                                                     kFieldCurrent,
                                                     kFieldTemperature,
                                                     kFieldDigitalTemperature,
                                                     kFieldHumidity,
                                                     kFieldPressure,
                                                     kFieldRelayState,
                                                     kFieldRemoteControl,
                                                     kFieldMode,
                                                     kFieldPulseCapture,
                                                     kFieldThresholdHigh,
                                                     kFieldThresholdLow,
                                                     kFieldSettingsState,
                                                     kFieldCalibrationState,
                                                     kFieldSupplyVoltage,
                                                     kFieldIo2};

// State colours, 0x00BBGGRR.
inline constexpr uint32_t kErrorRed = 0x000000E3;   // 227, 0, 0
inline constexpr uint32_t kGoodGreen = 0x00009600;  // 0, 150, 0

// Texts for an unknown mode or sensor are shown as they are, not looked up.
inline constexpr char16_t kUnknownText[] = u"UNKNOWN";

// The device values of one refresh, copied field by field from LiveValues.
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

// What one field is given. Unit and colour are changed only when set; a field
// keeps the ones it had otherwise.
struct FieldView {
    int id = 0;
    std::u16string text;
    std::optional<std::u16string> unit;
    std::optional<uint32_t> color;
};

struct DashboardView {
    std::array<FieldView, kValueFields.size()> fields;
    bool relayOnEnabled = false;
    bool relayOffEnabled = false;

    // The field of the control id; the id must be one of kValueFields.
    const FieldView& Field(int id) const;
    FieldView& Field(int id);
};

// The presentation of one snapshot; texts come from the language table, values
// in valueColor unless a state colour applies.
DashboardView PresentLiveValues(const LiveSnapshot& values, uint32_t valueColor);

// "%.2f" of value / 100 and "%.1f" of value / 10, in single precision.
std::u16string FormatHundredths(float value);
std::u16string FormatTenths(float value);

// The banner that reports a lost connection.
struct BannerState {
    bool visible = false;
    bool textShown = true;  // false while blinking off (empty text)
};

inline constexpr uint64_t kLossCheckPeriodMs = 1200;
inline constexpr int kBlinkTicks = 4;

// Detects a device that stopped answering from the poller's read counter and
// blinks the banner. One object lives as long as the program: its deadline is
// not reset by a disconnect.
class LossMonitor {
public:
    // The loss check and banner steps of one refresh at tick count nowMs (ms):
    // a check period without any read clears the values and shows the banner.
    void Tick(uint64_t nowMs, device::LiveValues& values);
    void HideBanner() { banner_.visible = false; }

    const BannerState& Banner() const { return banner_; }
    uint64_t Deadline() const { return lossDeadline_; }

private:
    uint64_t lossDeadline_ = 0;
    int blinkTicks_ = 0;
    BannerState banner_;
};

}  // namespace dashboard
