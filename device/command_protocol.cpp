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

bool WritePasswordRegisters(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                            bool strict) {
    return WriteRegisters(client, unit, password, strict);
}

int32_t ProbeAccess(ModbusClient& client, uint32_t unit) {
    return client.WriteRegister(unit, kRegCommand, kCmdProbe, kPasswordTimeoutMs, kPasswordRetries);
}

int32_t WriteCommand(ModbusClient& client, uint32_t unit, uint16_t code, uint32_t timeoutMs,
                     uint32_t retries) {
    return client.WriteRegister(unit, kRegCommand, code, timeoutMs, retries);
}

bool ClearPasswordRegisters(ModbusClient& client, uint32_t unit, bool strict) {
    return WriteRegisters(client, unit, PasswordRegisters{}, strict);
}

bool DirectCommand(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                   uint16_t code) {
    // A password write that failed may still have reached the device, and
    // those before it did: the clearing follows in every case.
    bool taken = false;
    if (WritePasswordRegisters(client, unit, password, true)) {
        const int32_t result = WriteCommand(client, unit, code, kCommandTimeoutMs, kCommandRetries);
        taken = code == kCmdRestart ? ExceptionCode(result) == 0 : result == 1;
    }
    const bool cleared = ClearPasswordRegisters(client, unit, true);
    // The device forgets its password when it restarts, and may not answer meanwhile.
    return taken && (cleared || code == kCmdRestart);
}

AccessResult GuardedAccess(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                           const std::function<bool()>& work) {
    WritePasswordRegisters(client, unit, password, false);
    AccessResult outcome;
    const int32_t probe = ProbeAccess(client, unit);
    if (probe == 1) {
        outcome = work() ? AccessResult::Done : AccessResult::Failed;
    } else if (ExceptionCode(probe) != 0) {
        outcome = AccessResult::Denied;
    } else {
        outcome = AccessResult::NoAnswer;
    }
    ClearPasswordRegisters(client, unit, false);
    return outcome;
}

}  // namespace device
