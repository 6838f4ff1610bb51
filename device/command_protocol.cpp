#include "device/command_protocol.h"

namespace device {
namespace {

bool Cancelled(const CancelFlag* cancel) {
    return cancel != nullptr && cancel->load();
}

}  // namespace

bool WritePasswordRegisters(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                            bool strict, const CancelFlag* cancel) {
    bool all = true;
    for (int i = 0; i < kPasswordRegisters; ++i) {
        const int32_t result = client.WriteRegister(unit, kRegPasswordFirst + i, password[i],
                                                    kPasswordTimeoutMs, kPasswordRetries, cancel);
        if (result != 1) {
            all = false;
            if (strict || result == kCancelled) break;
        }
    }
    return all;
}

int32_t ProbeAccess(ModbusClient& client, uint32_t unit, const CancelFlag* cancel) {
    return client.WriteRegister(unit, kRegCommand, kCmdProbe, kPasswordTimeoutMs, kPasswordRetries,
                                cancel);
}

int32_t WriteCommand(ModbusClient& client, uint32_t unit, uint16_t code, uint32_t timeoutMs,
                     uint32_t retries, const CancelFlag* cancel) {
    return client.WriteRegister(unit, kRegCommand, code, timeoutMs, retries, cancel);
}

bool ClearPasswordRegisters(ModbusClient& client, uint32_t unit, bool strict,
                            const CancelFlag* cancel) {
    bool all = true;
    for (int i = 0; i < kPasswordRegisters; ++i) {
        const uint32_t reg = kRegPasswordFirst + i;
        int32_t result;
        if (Cancelled(cancel)) {
            result = client.WriteRegister(unit, reg, 0, kPasswordTimeoutMs, 0);
        } else {
            result =
                client.WriteRegister(unit, reg, 0, kPasswordTimeoutMs, kPasswordRetries, cancel);
            // Cancelled between its tries: the register still gets its one try.
            if (result == kCancelled)
                result = client.WriteRegister(unit, reg, 0, kPasswordTimeoutMs, 0);
        }
        if (result != 1) {
            all = false;
            if (strict || Cancelled(cancel)) break;
        }
    }
    return all;
}

bool DirectCommand(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                   uint16_t code, const CancelFlag* cancel) {
    // A password write that failed may still have reached the device, and
    // those before it did: the clearing follows in every case.
    bool taken = false;
    if (WritePasswordRegisters(client, unit, password, true, cancel)) {
        const int32_t result =
            WriteCommand(client, unit, code, kCommandTimeoutMs, kCommandRetries, cancel);
        taken =
            code == kCmdRestart ? ExceptionCode(result) == 0 && result != kCancelled : result == 1;
    }
    const bool cleared = ClearPasswordRegisters(client, unit, true, cancel);
    // The device forgets its password when it restarts, and may not answer meanwhile.
    return taken && (cleared || code == kCmdRestart);
}

AccessResult GuardedAccess(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                           const std::function<bool()>& work, const CancelFlag* cancel) {
    WritePasswordRegisters(client, unit, password, false, cancel);
    AccessResult outcome;
    const int32_t probe = ProbeAccess(client, unit, cancel);
    if (probe == 1) {
        outcome = work() ? AccessResult::Done : AccessResult::Failed;
    } else if (ExceptionCode(probe) != 0) {
        outcome = AccessResult::Denied;
    } else {
        outcome = AccessResult::NoAnswer;
    }
    ClearPasswordRegisters(client, unit, false, cancel);
    if (outcome != AccessResult::Done && Cancelled(cancel)) outcome = AccessResult::Cancelled;
    return outcome;
}

}  // namespace device
