#include "device/command_protocol.h"

namespace device {
namespace {

bool Cancelled(const CancelFlag* cancel) {
    return cancel != nullptr && cancel->load();
}

// 1 when every write was answered with 1, otherwise the first other result.
int32_t WritePassword(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                      bool strict, const CancelFlag* cancel) {
    int32_t first = 1;
    for (int i = 0; i < kPasswordRegisters; ++i) {
        const int32_t result = client.WriteRegister(unit, kRegPasswordFirst + i, password[i],
                                                    kPasswordTimeoutMs, kPasswordRetries, cancel);
        if (result != 1) {
            if (first == 1) first = result;
            if (strict || result == kCancelled) break;
        }
    }
    return first;
}

CommandResult FailedAs(int32_t result, const CancelFlag* cancel) {
    if (result == kCancelled || Cancelled(cancel)) return CommandResult::Cancelled;
    return ExceptionCode(result) != 0 ? CommandResult::Refused : CommandResult::NoAnswer;
}

}  // namespace

bool WritePasswordRegisters(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                            bool strict, const CancelFlag* cancel) {
    return WritePassword(client, unit, password, strict, cancel) == 1;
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

CommandResult DirectCommand(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                            uint16_t code, const CancelFlag* cancel) {
    // A password write that failed may still have reached the device, and
    // those before it did: the clearing follows in every case.
    CommandResult outcome = CommandResult::Done;
    if (const int32_t written = WritePassword(client, unit, password, true, cancel); written != 1) {
        outcome = FailedAs(written, cancel);
    } else if (const int32_t probe = ProbeAccess(client, unit, cancel); probe != 1) {
        outcome = ExceptionCode(probe) != 0 ? CommandResult::Denied : FailedAs(probe, cancel);
    } else {
        const int32_t result =
            WriteCommand(client, unit, code, kCommandTimeoutMs, kCommandRetries, cancel);
        // A restarting device may go before it answers.
        const bool unansweredRestart =
            code == kCmdRestart && ExceptionCode(result) == 0 && result != kCancelled;
        if (result != 1 && !unansweredRestart) outcome = FailedAs(result, cancel);
    }
    // The device forgets its password when it restarts, and may not answer meanwhile.
    const bool cleared = ClearPasswordRegisters(client, unit, true, cancel);
    if (outcome == CommandResult::Done && code != kCmdRestart && !cleared)
        outcome = Cancelled(cancel) ? CommandResult::Cancelled : CommandResult::NoAnswer;
    return outcome;
}

bool GuardedSession::Enter() {
    if (held_) return true;
    WritePasswordRegisters(client_, unit_, password_, false, cancel_);
    written_ = true;
    const int32_t probe = ProbeAccess(client_, unit_, cancel_);
    held_ = probe == 1;
    lastEntry_ = held_                       ? AccessResult::Done
                 : ExceptionCode(probe) != 0 ? AccessResult::Denied
                                             : AccessResult::NoAnswer;
    return held_;
}

void GuardedSession::Leave() {
    if (written_) ClearPasswordRegisters(client_, unit_, false, cancel_);
    written_ = false;
    held_ = false;
}

AccessResult GuardedAccess(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                           const std::function<bool(GuardedSession&)>& work,
                           const CancelFlag* cancel) {
    GuardedSession session(client, unit, password, cancel);
    AccessResult outcome;
    if (!session.Enter()) {
        outcome = session.LastEntry();
    } else if (work(session)) {
        outcome = AccessResult::Done;
    } else {
        outcome =
            session.LastEntry() != AccessResult::Done ? session.LastEntry() : AccessResult::Failed;
    }
    session.Leave();
    if (outcome != AccessResult::Done && Cancelled(cancel)) outcome = AccessResult::Cancelled;
    return outcome;
}

}  // namespace device
