#pragma once
// Runs an exchange on a device::ModbusClient, one request after the other on
// the calling thread: the driver of the panel, the CLI and the serial lines.

#include "device/modbus_client.h"
#include "exchange/exchange.h"

namespace exchange {

// Runs `exchange` to its end. A set cancel flag is passed on to the exchange
// before it names its next request, and ends a cancellable request before
// its next try (see device::ModbusClient).
void RunBlocking(device::ModbusClient& client, Exchange& exchange,
                 const device::CancelFlag* cancel = nullptr);

}  // namespace exchange
