#pragma once
// Runs an exchange on a device::ModbusClient, one request after the other on
// the calling thread: the driver of the panel, the CLI and the serial lines.

#include "device/modbus_client.h"
#include "exchange/exchange.h"

namespace exchange {

// Carries out one request: a read's register bytes go to `buffer`, which
// the reply's data views. A set cancel flag ends a cancellable request before
// its next try.
Reply SendBlocking(device::ModbusClient& client, const Request& request, std::span<uint8_t> buffer,
                   const device::CancelFlag* cancel = nullptr);

// Runs `exchange` to its end. A set cancel flag is passed on to the exchange
// before it names its next request, and ends a cancellable request before
// its next try (see device::ModbusClient).
void RunBlocking(device::ModbusClient& client, Exchange& exchange,
                 const device::CancelFlag* cancel = nullptr);

}  // namespace exchange
