/*
 * Writes one command code into the device's command register through the Modbus client, passing
 * time-out, retries and cancel flag on.
 */
#include "device/command_protocol.h"

namespace device {

Result WriteCommand(ModbusClient& client, uint32_t unit, uint16_t code, uint32_t timeoutMs,
                    uint32_t retries, const CancelFlag* cancel) {
    return client.WriteRegister(unit, kRegCommand, code, timeoutMs, retries, cancel);
}

}  // namespace device
