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

// Dashboard command (restart, load on, load off) after the user confirmed it:
// password in (strict), the code, password cleared (strict) whatever came of
// the rest, so no other master on the line finds the device unlocked. True
// when the device took the command; the caller shows "MSG_COMMAND_ERR"
// otherwise. Load on/off need every password write, the command and the
// clearing answered with 1. Restart fails only on a password write or an
// exception answer: a restarting device may never answer, the clearing
// included.
bool DirectCommand(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                   uint16_t code, const CancelFlag* cancel = nullptr);

enum class AccessResult {
    Denied,    // the device refused the probe: wrong password
    NoAnswer,  // the probe got no answer, or the link failed
    Failed,    // the work failed
    Done,
    Cancelled,  // cancelled before the work was done
};

// Password in, probe, work, password cleared (always). A probe that does not
// get in skips the work. The work returns whether it succeeded; it may repeat
// itself at the user's request, the password stays written meanwhile.
// The work passes the cancel flag on to its own calls; Cancelled unless the
// work was done.
AccessResult GuardedAccess(ModbusClient& client, uint32_t unit, const PasswordRegisters& password,
                           const std::function<bool()>& work, const CancelFlag* cancel = nullptr);

}  // namespace device
