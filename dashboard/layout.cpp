#include "dashboard/layout.h"

namespace dashboard {

namespace {

using K = ControlKind;

constexpr ControlLayout kControls[] = {
    {1060, K::GroupFrame, 3, 5, 243, 81, u"ИЗМЕРЕНИЯ АНАЛОГОВЫХ ДАТЧИКОВ", u"IDC_GROUP_ANALOG"},
    {1067, K::RightText, 9, 19, 100, 8, u"Счетчик импульсов:", u"IDC_STATIC_PULSE_ANAL"},
    {1044, K::ValueField, 113, 18, 130, 13, u"", nullptr},
    {1068, K::RightText, 9, 35, 100, 8, u"Напряжение (В):", u"IDC_STATIC_U_ANAL"},
    {1045, K::ValueField, 113, 34, 130, 13, u"", nullptr},
    {1119, K::RightText, 9, 51, 100, 8, u"Ток (мА):", u"IDC_STATIC_I_ANAL"},
    {1120, K::ValueField, 113, 50, 130, 13, u"", nullptr},
    {1121, K::RightText, 9, 67, 100, 8, u"Температура (*С):", u"IDC_STATIC_T_ANAL"},
    {1122, K::ValueField, 113, 66, 130, 13, u"", nullptr},
    {1125, K::GroupFrame, 3, 91, 243, 63, u"ИЗМЕРЕНИЯ ЦИФРОВЫХ ДАТЧИКОВ", u"IDC_GROUP_DIGIT"},
    {1126, K::RightText, 9, 105, 100, 8, u"Температура (*С):", u"IDC_STATIC_TEMP_DIG"},
    {1128, K::ValueField, 113, 103, 130, 13, u"", nullptr},
    {1127, K::RightText, 9, 121, 100, 8, u"Влажность (%):", u"IDC_STATIC_HUMI_DIG"},
    {1129, K::ValueField, 113, 119, 130, 13, u"", nullptr},
    {1130, K::RightText, 9, 137, 100, 8, u"Атмосферное давление (Па):", u"IDC_STATIC_PREAS_DIG"},
    {1131, K::ValueField, 113, 135, 130, 13, u"", nullptr},
    {1147, K::GroupFrame, 3, 159, 243, 74, u"УПРАВЛЕНИЕ РЕЛЕ", u"IDC_GROUP_RELAY"},
    {1148, K::RightText, 10, 174, 100, 8, u"Состояние реле:", u"IDC_STATIC_STATE_REL"},
    {1150, K::ValueField, 113, 171, 130, 13, u"", nullptr},
    {1149, K::RightText, 10, 190, 100, 8, u"Удаленное управление:", u"IDC_STATIC_CTRL_REL"},
    {1151, K::ValueField, 113, 187, 130, 13, u"", nullptr},
    {1032, K::Button, 28, 210, 88, 14, u"Включить нагрузку", u"IDC_BUT_REL_ON", false},
    {1033, K::Button, 134, 210, 88, 14, u"Отключить нагрузку", u"IDC_BUT_REL_OFF", false},
    {1085, K::GroupFrame, 257, 5, 243, 162, u"СОСТОЯНИЕ", u"IDC_GROUP_STATUS"},
    {1135, K::RightText, 262, 19, 100, 8, u"Режим работы:", u"IDC_STATIC_TYPE_STAT"},
    {1137, K::ValueField, 365, 17, 130, 13, u"", nullptr},
    {1136, K::RightText, 262, 35, 100, 8, u"Захват импульса:", u"IDC_STATIC_PULSELCK_STAT"},
    {1138, K::ValueField, 365, 33, 130, 13, u"", nullptr},
    {1139, K::RightText, 262, 51, 100, 8, u"Верхний порог:", u"IDC_STATIC_TRESH_UP_STAT"},
    {1140, K::ValueField, 365, 49, 130, 13, u"", nullptr},
    {1141, K::RightText, 262, 67, 100, 8, u"Нижний порог:", u"IDC_STATIC_TRESH_DW_STAT"},
    {1142, K::ValueField, 365, 65, 130, 13, u"", nullptr},
    {1143, K::RightText, 262, 83, 100, 8, u"Состояние настроек:", u"IDC_STATIC_SETTINGS_STAT"},
    {1144, K::ValueField, 365, 81, 130, 13, u"", nullptr},
    {1145, K::RightText, 262, 99, 100, 8, u"Состояние калибровки:", u"IDC_STATIC_CALIBR_STAT"},
    {1146, K::ValueField, 365, 97, 130, 13, u"", nullptr},
    {1153, K::RightText, 262, 115, 100, 8, u"Напряжение питания:", u"IDC_STATIC_VOLT_STAT"},
    {1154, K::ValueField, 365, 113, 130, 13, u"", nullptr},
    {1155, K::RightText, 261, 131, 100, 8, u"Вход IO2:", nullptr},
    {1156, K::ValueField, 365, 129, 130, 13, u"", nullptr},
    {1059, K::Button, 397, 147, 88, 14, u"Перезапустить KR-370", u"IDC_BUT_RESTART", false},
    {1084, K::Banner, 256, 179, 244, 45, u"", nullptr},
    {0, K::EtchedLine, 8, 239, 496, 1, u"", nullptr},
    {1000, K::Button, 7, 246, 93, 24, u"Подключиться к устройству", u"IDC_BUT_CONN"},
    {1001, K::Button, 127, 246, 73, 24, u"Настройки программы", u"IDC_BUT_SETT"},
    {1002, K::Button, 219, 246, 73, 24, u"Настройки KR-370", u"IDC_BUT_KR_SETT"},
    {1031, K::Button, 310, 246, 73, 24, u"База данных", u"IDC_BUT_DB"},
    {1034, K::Button, 411, 246, 73, 24, u"Выход", u"IDC_BUT_EXIT"},
};

}  // namespace

std::span<const ControlLayout> DashboardControls() {
    return kControls;
}

const ControlLayout* FindControl(int id) {
    for (const ControlLayout& c : DashboardControls()) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

const char16_t* FixedUnitKey(int fieldId) {
    switch (fieldId) {
        case 1045:
        case 1154:
            return u"PREFIX_VOLTAGE";
        case 1120:
            return u"PREFIX_MAMPER";
        case 1122:
        case 1128:
            return u"PREFIX_DEGRE";
        case 1129:
            return u"PREFIX_HUMI";
        case 1131:
            return u"PREFIX_PREAS";
        default:
            return u"";
    }
}

}  // namespace dashboard
