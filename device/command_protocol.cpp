#include "device/command_protocol.h"

#include "device/command_codes.h"
#include "device/mbus.h"
#include "language/language_table.h"
#include "settings/program_settings.h"

namespace device {
namespace {

bool WriteRegisters(const uint16_t (&values)[kPasswordRegisters], bool strict) {
    bool all = true;
    for (int i = 0; i < kPasswordRegisters; ++i) {
        const int32_t result = Mbus_Write06(settings::g_settings.unitId, kRegPasswordFirst + i,
                                            values[i], kPasswordTimeoutMs, kPasswordRetries);
        if (result != 1) {
            all = false;
            if (strict) break;
        }
    }
    return all;
}

}  // namespace

void PasswordRegisterValues(const char16_t* password, size_t units, uint16_t (&values)[8]) {
    bool ended = false;
    for (size_t i = 0; i < 8; ++i) {
        if (i >= units || password[i] == 0) ended = true;
        values[i] = ended ? 0 : static_cast<uint16_t>(password[i]);
    }
}

bool WritePasswordRegisters(bool strict) {
    uint16_t values[kPasswordRegisters];
    PasswordRegisterValues(settings::g_settings.password, settings::kPasswordUnits, values);
    return WriteRegisters(values, strict);
}

bool ProbeAccess() {
    return Mbus_Write06(settings::g_settings.unitId, kRegCommand, kCmdProbe, kPasswordTimeoutMs,
                        kPasswordRetries) == 1;
}

int32_t WriteCommand(uint16_t code, uint32_t timeoutMs, uint32_t retries) {
    return Mbus_Write06(settings::g_settings.unitId, kRegCommand, code, timeoutMs, retries);
}

bool ClearPasswordRegisters(bool strict) {
    const uint16_t zeros[kPasswordRegisters] = {};
    return WriteRegisters(zeros, strict);
}

bool DirectCommand(uint16_t code, bool clearAfter) {
    if (!WritePasswordRegisters(true)) return false;
    const int32_t result = WriteCommand(code, kCommandTimeoutMs, kCommandRetries);
    const bool taken = code == kCmdRestart ? MbusExceptionCode(result) == 0 : result == 1;
    // A refused command still has its password cleared.
    if (clearAfter && !ClearPasswordRegisters(true)) return false;
    return taken;
}

AccessResult GuardedAccess(const std::function<bool()>& work, language::MessageBox& box) {
    WritePasswordRegisters(false);
    AccessResult outcome;
    if (!ProbeAccess()) {
        language::ShowKeyed(box, u"MSG_ACCESSDENIED", u"MSG_TITLE_ERROR", language::BoxIcon::Error,
                            language::BoxButtons::Ok);
        outcome = AccessResult::Denied;
    } else {
        outcome = work() ? AccessResult::Done : AccessResult::Failed;
    }
    ClearPasswordRegisters(false);
    return outcome;
}

}  // namespace device
