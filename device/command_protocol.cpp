#include "device/command_protocol.h"

namespace device {
namespace {

bool WriteRegisters(ModbusClient& client, uint32_t unit, const PasswordRegisters& values,
                    bool strict) {
    bool all = true;
    for (int i = 0; i < kPasswordRegisters; ++i) {
        const int32_t result = client.WriteRegister(unit, kRegPasswordFirst + i, values[i],
                                                    kPasswordTimeoutMs, kPasswordRetries);
        if (result != 1) {
            all = false;
            if (strict) break;
        }
    }
    return all;
}

}  // namespace

PasswordRegisters PasswordRegisterValues(std::u16string_view password) {
    PasswordRegisters values{};
    for (size_t i = 0; i < values.size() && i < password.size() && password[i] != 0; ++i)
        values[i] = static_cast<uint16_t>(password[i]);
    return values;
}

bool WritePasswordRegisters(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                            bool strict) {
    return WriteRegisters(client, unit, password, strict);
}

bool ProbeAccess(ModbusClient& client, uint32_t unit) {
    return client.WriteRegister(unit, kRegCommand, kCmdProbe, kPasswordTimeoutMs,
                                kPasswordRetries) == 1;
}

int32_t WriteCommand(ModbusClient& client, uint32_t unit, uint16_t code, uint32_t timeoutMs,
                     uint32_t retries) {
    return client.WriteRegister(unit, kRegCommand, code, timeoutMs, retries);
}

bool ClearPasswordRegisters(ModbusClient& client, uint32_t unit, bool strict) {
    return WriteRegisters(client, unit, PasswordRegisters{}, strict);
}

bool DirectCommand(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                   uint16_t code, bool clearAfter) {
    if (!WritePasswordRegisters(client, unit, password, true)) return false;
    const int32_t result = WriteCommand(client, unit, code, kCommandTimeoutMs, kCommandRetries);
    const bool taken = code == kCmdRestart ? ExceptionCode(result) == 0 : result == 1;
    // A refused command still has its password cleared.
    if (clearAfter && !ClearPasswordRegisters(client, unit, true)) return false;
    return taken;
}

AccessResult GuardedAccess(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                           const std::function<bool()>& work, language::MessageBox& box) {
    WritePasswordRegisters(client, unit, password, false);
    AccessResult outcome;
    if (!ProbeAccess(client, unit)) {
        language::ShowKeyed(box, u"MSG_ACCESSDENIED", u"MSG_TITLE_ERROR", language::BoxIcon::Error,
                            language::BoxButtons::Ok);
        outcome = AccessResult::Denied;
    } else {
        outcome = work() ? AccessResult::Done : AccessResult::Failed;
    }
    ClearPasswordRegisters(client, unit, false);
    return outcome;
}

}  // namespace device
