#pragma once
// The device's password-guarded command register: the password goes into
// registers 51..58, commands and the access probe into register 50, with
// these time-outs and tries.

#include <cstdint>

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

// The password-guarded access itself (password in, probe, command, password
// cleared) is the exchange library's sequence; a guarded work writes its
// commands with this, passing its cancel flag on (see ModbusClient).

// Writes the code to register 50; returns the client's result.
Result WriteCommand(ModbusClient& client, uint32_t unit, uint16_t code, uint32_t timeoutMs,
                    uint32_t retries, const CancelFlag* cancel = nullptr);

}  // namespace device
