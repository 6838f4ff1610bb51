#pragma once
// The device's password-guarded command register: the password goes into
// registers 51..58, commands and the access probe into register 50.

#include <cstdint>
#include <functional>
#include <string>

#include "language/message_box.h"

namespace device {

inline constexpr uint32_t kPasswordTimeoutMs = 300;
inline constexpr uint32_t kPasswordRetries = 3;
inline constexpr uint32_t kCommandTimeoutMs = 300;
inline constexpr uint32_t kCommandRetries = 3;
inline constexpr uint32_t kSaveTimeoutMs = 1000;
inline constexpr uint32_t kSaveRetries = 5;
inline constexpr uint32_t kResetPulsesTimeoutMs = 1000;
inline constexpr uint32_t kResetPulsesRetries = 3;

// Register values of the password: its first eight UTF-16 units, 0 past its end.
void PasswordRegisterValues(const char16_t* password, size_t units, uint16_t (&values)[8]);

// Writes the password of the settings to registers 51..58 in ascending order.
// Strict: stops at the first write not answered with 1. True when all eight were.
bool WritePasswordRegisters(bool strict);
// Writes 0 to register 50; the device accepts it only with its password in place.
bool ProbeAccess();
// Writes the code to register 50; returns the library's result.
int32_t WriteCommand(uint16_t code, uint32_t timeoutMs, uint32_t retries);
// Writes 0 to registers 51..58, strict as WritePasswordRegisters.
bool ClearPasswordRegisters(bool strict);

// Dashboard command (restart, load on, load off) after the user confirmed it.
// True when the device took it; the caller shows "MSG_COMMAND_ERR" otherwise.
// Load on/off need every password write, the command and (with clearAfter)
// the clearing answered with 1. Restart fails only on a password write or an
// exception answer: a restarting device may never answer.
bool DirectCommand(uint16_t code, bool clearAfter);

enum class AccessResult { Denied, Failed, Done };

// Password in, probe, work, password cleared (always). A refused probe shows
// "MSG_ACCESSDENIED" and skips the work. The work returns whether it succeeded;
// it may repeat itself at the user's request, the password stays written meanwhile.
AccessResult GuardedAccess(const std::function<bool()>& work, language::MessageBox& box);

}  // namespace device
