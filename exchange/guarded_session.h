#pragma once
// A guarded work on the blocking driver: the password entry, the work's own
// exchanges, the leaving, each entry and leaving the sequences of
// guarded_command.h. For work that is more than one command (the parameters
// window's transfers, the pulse counter reset).

#include <cstdint>
#include <functional>

#include "device/modbus_client.h"
#include "device/password_codec.h"

namespace exchange {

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
    GuardedSession(device::ModbusClient& client, uint8_t unit,
                   const device::PasswordRegisters& password, const device::CancelFlag* cancel)
        : client_(client), unit_(unit), password_(password), cancel_(cancel) {}
    GuardedSession(const GuardedSession&) = delete;
    GuardedSession& operator=(const GuardedSession&) = delete;

    // Password in (not strict), probe; true when the device let it in. Does
    // nothing while held.
    bool Enter();
    // Registers 51..58 cleared (not strict) when a password write went out
    // since the last clearing.
    void Leave();
    bool Held() const { return held_; }
    // How the last Enter failed: Denied or NoAnswer; Done after one that got in.
    AccessResult LastEntry() const { return lastEntry_; }
    // The device's password was changed by the work: later entries use the new one.
    void ChangePassword(const device::PasswordRegisters& password) { password_ = password; }

private:
    device::ModbusClient& client_;
    uint8_t unit_;
    device::PasswordRegisters password_;
    const device::CancelFlag* cancel_;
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
AccessResult RunGuarded(device::ModbusClient& client, uint8_t unit,
                        const device::PasswordRegisters& password,
                        const std::function<bool(GuardedSession&)>& work,
                        const device::CancelFlag* cancel = nullptr);

}  // namespace exchange
