#pragma once
// The dashboard's controls and its timer by name, with the identifiers of the
// window template. One enum for the layout table, the presentation, the
// connection manager and the tests.

namespace dashboard {

enum class ControlId : int {
    None = 0,  // the etched line, which has no identifier

    // Buttons.
    Connect = 1000,
    ProgramSettings = 1001,
    DeviceSettings = 1002,
    ArchiveViewer = 1031,
    RelayOn = 1032,
    RelayOff = 1033,
    Exit = 1034,
    Restart = 1059,

    // Value fields.
    PulseCount = 1044,
    Voltage = 1045,
    Current = 1120,
    Temperature = 1122,
    DigitalTemperature = 1128,
    Humidity = 1129,
    Pressure = 1131,
    RelayState = 1150,
    RemoteControl = 1151,
    Mode = 1137,
    PulseCapture = 1138,
    ThresholdHigh = 1140,
    ThresholdLow = 1142,
    SettingsState = 1144,
    CalibrationState = 1146,
    SupplyVoltage = 1154,
    Io2 = 1156,
    // The lost-connection banner.
    Banner = 1084,

    // Group frames.
    AnalogGroup = 1060,
    DigitalGroup = 1125,
    RelayGroup = 1147,
    StatusGroup = 1085,

    // The captions beside the value fields.
    PulseCountCaption = 1067,
    VoltageCaption = 1068,
    CurrentCaption = 1119,
    TemperatureCaption = 1121,
    DigitalTemperatureCaption = 1126,
    HumidityCaption = 1127,
    PressureCaption = 1130,
    RelayStateCaption = 1148,
    RemoteControlCaption = 1149,
    ModeCaption = 1135,
    PulseCaptureCaption = 1136,
    ThresholdHighCaption = 1139,
    ThresholdLowCaption = 1141,
    SettingsStateCaption = 1143,
    CalibrationStateCaption = 1145,
    SupplyVoltageCaption = 1153,
    Io2Caption = 1155,

    // The timer that refreshes the live values while connected.
    RefreshTimer = 10005,
};

}  // namespace dashboard
