#pragma once
// The device's password-guarded command register: the password goes into
// registers 51..58, commands and the access probe into register 50. Every
// function talks to `unit` on `client`; nothing here shows anything, the
// callers report the outcome.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "device/command_codes.h"
#include "device/modbus_client.h"
#include "device/password_codec.h"

namespace device {

inline constexpr uint32_t kPasswordTimeoutMs = 300;
inline constexpr uint32_t kPasswordRetries = 3;
inline constexpr uint32_t kCommandTimeoutMs = 300;
inline constexpr uint32_t kCommandRetries = 3;
inline constexpr uint32_t kSaveTimeoutMs = 1000;
inline constexpr uint32_t kSaveRetries = 5;
inline constexpr uint32_t kResetPulsesTimeoutMs = 1000;
inline constexpr uint32_t kResetPulsesRetries = 3;

// The password arrives as its register values (EncodePassword): a password
// the device cannot hold never reaches these functions.
//
// A cancel flag, where given, ends the exchange before its next try (see
// ModbusClient); nothing more is sent after it but the clearing of the
// password registers.

// Writes the password to registers 51..58 in ascending order. Strict: stops
// at the first write not answered with 1. True when all eight were.
// A cancelled write ends them, strict or not.
bool WritePasswordRegisters(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                            bool strict, const CancelFlag* cancel = nullptr);
// Writes 0 to register 50, which the device accepts only with its password in
// place; the client's result (1 when accepted, an exception when refused).
int32_t ProbeAccess(ModbusClient& client, uint32_t unit, const CancelFlag* cancel = nullptr);
// Writes the code to register 50; returns the client's result.
int32_t WriteCommand(ModbusClient& client, uint32_t unit, uint16_t code, uint32_t timeoutMs,
                     uint32_t retries, const CancelFlag* cancel = nullptr);
// Writes 0 to registers 51..58, strict as WritePasswordRegisters. The cancel
// flag does not stop the clearing, it shortens it: once it is set, each
// register left gets one try, and the clearing stops at the first write not
// answered with 1, so a silent device holds it up for one time-out or two.
bool ClearPasswordRegisters(ModbusClient& client, uint32_t unit, bool strict,
                            const CancelFlag* cancel = nullptr);

enum class CommandResult {
    Done,
    Denied,     // the device refused the password (the access probe)
    Refused,    // the device refused the command or a register write: remote control locked, ...
    NoAnswer,   // a write got no answer, or the link failed
    Cancelled,  // cancelled before it was done
};

// Dashboard command (restart, load on, load off) after the user confirmed it:
// password in (strict), the access probe, the code, password cleared (strict)
// whatever came of the rest, so no other master on the line finds the device
// unlocked. The probe tells a wrong password from a command the device
// refuses for another reason. Load on/off are done when every write was
// answered with 1, the clearing included. Restart fails only on the password,
// the probe or an exception answer: a restarting device may never answer, the
// clearing included.
CommandResult DirectCommand(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                            uint16_t code, const CancelFlag* cancel = nullptr);

enum class AccessResult {
    Denied,    // the device refused the probe: wrong password
    NoAnswer,  // the probe got no answer, or the link failed
    Failed,    // the work failed
    Done,
    Cancelled,  // cancelled before the work was done
};

// The access a guarded work holds. A work that waits for the operator (a box)
// leaves it first, so the device is not left unlocked for other masters while
// the box waits, and enters again before it talks to the device once more.
class GuardedSession {
public:
    GuardedSession(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                   const CancelFlag* cancel)
        : client_(client), unit_(unit), password_(password), cancel_(cancel) {}
    GuardedSession(const GuardedSession&) = delete;
    GuardedSession& operator=(const GuardedSession&) = delete;

    // Password in (not strict), probe; true when the device let it in. Does
    // nothing while held.
    bool Enter();
    // Registers 51..58 cleared (not strict) when the password went in since
    // the last clearing.
    void Leave();
    bool Held() const { return held_; }
    // How the last Enter failed: Denied or NoAnswer; Done after one that got in.
    AccessResult LastEntry() const { return lastEntry_; }
    // The device's password was changed by the work: later entries use the new one.
    void ChangePassword(const PasswordRegisters& password) { password_ = password; }

private:
    ModbusClient& client_;
    uint32_t unit_;
    PasswordRegisters password_;
    const CancelFlag* cancel_;
    bool held_ = false;
    bool written_ = false;
    AccessResult lastEntry_ = AccessResult::Done;
};

// Enter, work, leave (always). An entry that does not get in skips the work.
// The work returns whether it succeeded; it may repeat itself at the user's
// request, leaving and entering again around every box. A work that ends
// because it could not get in again ends as that entry did (Denied or
// NoAnswer). The work passes the cancel flag on to its own calls; Cancelled
// unless the work was done.
AccessResult GuardedAccess(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                           const std::function<bool(GuardedSession&)>& work,
                           const CancelFlag* cancel = nullptr);

}  // namespace device
