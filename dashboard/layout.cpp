/*
 * Describes every control of the dashboard window as one constant table and answers lookups on it.
 * Each entry gives the control's kind, its rectangle in dialog units, the caption it has before
 * any language is loaded, the language key that later replaces that caption, and whether a button
 * starts enabled. DashboardControls hands out the table itself in its fixed order, FindControl
 * searches it by id, and FixedUnitKey names the unit text a value field gets once at window
 * set-up. The window builds its widgets from this table and then relabels them from the same keys.
 */
#include "dashboard/layout.h"

namespace dashboard {

namespace {

using C = ControlId;
using K = ControlKind;

// Rectangles are x, y, width, height in dialog units. A caption and its value field share a row.
// In the analog and digital groups the caption is right-aligned and 100 wide, so it ends at x 109,
// four units before its field at 113. In the status group it ends at 262 + 100 = 362, three units
// before 365. Each frame encloses its rows: the analog frame runs from y 5 to 86, and its last
// field from 66 to 79. Value fields and the banner carry no caption or key, because their text
// comes from the live values. Io2Caption has no key and keeps its template caption. The etched
// line has id None. The relay and restart buttons start disabled.
constexpr ControlLayout kControls[] = {
    {C::AnalogGroup, K::GroupFrame, 3, 5, 243, 81, u"ИЗМЕРЕНИЯ АНАЛОГОВЫХ ДАТЧИКОВ",
     language::key::IDC_GROUP_ANALOG},
    {C::PulseCountCaption, K::RightText, 9, 19, 100, 8, u"Счетчик импульсов:",
     language::key::IDC_STATIC_PULSE_ANAL},
    {C::PulseCount, K::ValueField, 113, 18, 130, 13, u"", {}},
    {C::VoltageCaption, K::RightText, 9, 35, 100, 8, u"Напряжение (В):",
     language::key::IDC_STATIC_U_ANAL},
    {C::Voltage, K::ValueField, 113, 34, 130, 13, u"", {}},
    {C::CurrentCaption, K::RightText, 9, 51, 100, 8, u"Ток (мА):",
     language::key::IDC_STATIC_I_ANAL},
    {C::Current, K::ValueField, 113, 50, 130, 13, u"", {}},
    {C::TemperatureCaption, K::RightText, 9, 67, 100, 8, u"Температура (°C):",
     language::key::IDC_STATIC_T_ANAL},
    {C::Temperature, K::ValueField, 113, 66, 130, 13, u"", {}},
    {C::DigitalGroup, K::GroupFrame, 3, 91, 243, 63, u"ИЗМЕРЕНИЯ ЦИФРОВЫХ ДАТЧИКОВ",
     language::key::IDC_GROUP_DIGIT},
    {C::DigitalTemperatureCaption, K::RightText, 9, 105, 100, 8, u"Температура (°C):",
     language::key::IDC_STATIC_TEMP_DIG},
    {C::DigitalTemperature, K::ValueField, 113, 103, 130, 13, u"", {}},
    {C::HumidityCaption, K::RightText, 9, 121, 100, 8, u"Влажность (%):",
     language::key::IDC_STATIC_HUMI_DIG},
    {C::Humidity, K::ValueField, 113, 119, 130, 13, u"", {}},
    {C::PressureCaption, K::RightText, 9, 137, 100, 8, u"Атмосферное давление (Па):",
     language::key::IDC_STATIC_PREAS_DIG},
    {C::Pressure, K::ValueField, 113, 135, 130, 13, u"", {}},
    {C::RelayGroup, K::GroupFrame, 3, 159, 243, 74, u"УПРАВЛЕНИЕ РЕЛЕ",
     language::key::IDC_GROUP_RELAY},
    {C::RelayStateCaption, K::RightText, 10, 174, 100, 8, u"Состояние реле:",
     language::key::IDC_STATIC_STATE_REL},
    {C::RelayState, K::ValueField, 113, 171, 130, 13, u"", {}},
    {C::RemoteControlCaption, K::RightText, 10, 190, 100, 8, u"Удаленное управление:",
     language::key::IDC_STATIC_CTRL_REL},
    {C::RemoteControl, K::ValueField, 113, 187, 130, 13, u"", {}},
    {C::RelayOn, K::Button, 28, 210, 88, 14, u"Включить нагрузку", language::key::IDC_BUT_REL_ON,
     false},
    {C::RelayOff, K::Button, 134, 210, 88, 14, u"Отключить нагрузку",
     language::key::IDC_BUT_REL_OFF, false},
    {C::StatusGroup, K::GroupFrame, 257, 5, 243, 162, u"СОСТОЯНИЕ",
     language::key::IDC_GROUP_STATUS},
    {C::ModeCaption, K::RightText, 262, 19, 100, 8, u"Режим работы:",
     language::key::IDC_STATIC_TYPE_STAT},
    {C::Mode, K::ValueField, 365, 17, 130, 13, u"", {}},
    {C::PulseCaptureCaption, K::RightText, 262, 35, 100, 8, u"Захват импульса:",
     language::key::IDC_STATIC_PULSELCK_STAT},
    {C::PulseCapture, K::ValueField, 365, 33, 130, 13, u"", {}},
    {C::ThresholdHighCaption, K::RightText, 262, 51, 100, 8, u"Верхний порог:",
     language::key::IDC_STATIC_TRESH_UP_STAT},
    {C::ThresholdHigh, K::ValueField, 365, 49, 130, 13, u"", {}},
    {C::ThresholdLowCaption, K::RightText, 262, 67, 100, 8, u"Нижний порог:",
     language::key::IDC_STATIC_TRESH_DW_STAT},
    {C::ThresholdLow, K::ValueField, 365, 65, 130, 13, u"", {}},
    {C::SettingsStateCaption, K::RightText, 262, 83, 100, 8, u"Состояние настроек:",
     language::key::IDC_STATIC_SETTINGS_STAT},
    {C::SettingsState, K::ValueField, 365, 81, 130, 13, u"", {}},
    {C::CalibrationStateCaption, K::RightText, 262, 99, 100, 8, u"Состояние калибровки:",
     language::key::IDC_STATIC_CALIBR_STAT},
    {C::CalibrationState, K::ValueField, 365, 97, 130, 13, u"", {}},
    {C::SupplyVoltageCaption, K::RightText, 262, 115, 100, 8, u"Напряжение питания:",
     language::key::IDC_STATIC_VOLT_STAT},
    {C::SupplyVoltage, K::ValueField, 365, 113, 130, 13, u"", {}},
    {C::Io2Caption, K::RightText, 261, 131, 100, 8, u"Вход IO2:", {}},
    {C::Io2, K::ValueField, 365, 129, 130, 13, u"", {}},
    {C::Restart, K::Button, 397, 147, 88, 14, u"Перезапустить KR-370",
     language::key::IDC_BUT_RESTART, false},
    {C::Banner, K::Banner, 256, 179, 244, 45, u"", {}},
    {C::None, K::EtchedLine, 8, 239, 496, 1, u"", {}},
    {C::Connect, K::Button, 7, 246, 93, 24, u"Подключиться к устройству",
     language::key::IDC_BUT_CONN},
    {C::ProgramSettings, K::Button, 127, 246, 73, 24, u"Настройки программы",
     language::key::IDC_BUT_SETT},
    {C::DeviceSettings, K::Button, 219, 246, 73, 24, u"Настройки KR-370",
     language::key::IDC_BUT_KR_SETT},
    {C::ArchiveViewer, K::Button, 310, 246, 73, 24, u"База данных", language::key::IDC_BUT_DB},
    {C::Exit, K::Button, 411, 246, 73, 24, u"Выход", language::key::IDC_BUT_EXIT},
};

}  // namespace

// The span views the static array itself, so it stays valid for the whole run and keeps template
// order.
std::span<const ControlLayout> DashboardControls() {
    return kControls;
}

// A linear scan over the table. Every id except None appears once, so the first match is the only
// one; None finds the etched line.
const ControlLayout* FindControl(ControlId id) {
    for (const ControlLayout& c : DashboardControls()) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// Only fields whose unit is known from the id alone get a key here: both voltages share volts and
// both temperatures share degrees. Thresholds get none, because their unit follows the measured
// quantity on each refresh.
language::Key FixedUnitKey(ControlId field) {
    switch (field) {
        case ControlId::Voltage:
        case ControlId::SupplyVoltage:
            return language::key::PREFIX_VOLTAGE;
        case ControlId::Current:
            return language::key::PREFIX_MAMPER;
        case ControlId::Temperature:
        case ControlId::DigitalTemperature:
            return language::key::PREFIX_DEGRE;
        case ControlId::Humidity:
            return language::key::PREFIX_HUMI;
        case ControlId::Pressure:
            return language::key::PREFIX_PREAS;
        default:
            // An empty key, for which SetUp gives the field an empty unit text.
            return {};
    }
}

}  // namespace dashboard
