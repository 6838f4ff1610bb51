#pragma once
// The live poller of the panel and the CLI on the blocking driver: cycle after
// cycle of exchange::LiveCycle over one unit, every block asked, each cycle
// published whole when it ends, a short pause between cycles.

#include <cstdint>
#include <stop_token>

#include "device/live_values.h"
#include "device/modbus_client.h"

namespace exchange {

// Polls `unit` on `client` into `values` until `stop` is requested: a request
// then in flight ends before its next try, and what that cycle read is
// published. Pollers of other units may share the client: each block is one
// whole exchange.
void PollLive(device::ModbusClient& client, uint8_t unit, device::LiveValues& values,
              std::stop_token stop);

}  // namespace exchange
