#include "exchange/blocking_driver.h"

#include "device/modbus_frame.h"

namespace exchange {

namespace {

bool IsSet(const device::CancelFlag* cancel) {
    return cancel != nullptr && cancel->load();
}

}  // namespace

void RunBlocking(device::ModbusClient& client, Exchange& exchange,
                 const device::CancelFlag* cancel) {
    uint8_t buffer[2 * device::kMaxReadRegisters] = {};
    for (;;) {
        if (IsSet(cancel)) exchange.Cancel();
        const std::optional<Request> request = exchange.Next();
        if (!request) return;
        const device::CancelFlag* flag = request->cancellable ? cancel : nullptr;
        device::Result result;
        if (request->function == Function::ReadHolding) {
            result =
                client.ReadRegisters(request->unit, request->address, request->value, buffer,
                                     sizeof buffer, request->timeoutMs, request->retries, flag);
        } else {
            result = client.WriteRegister(request->unit, request->address, request->value,
                                          request->timeoutMs, request->retries, flag);
        }
        // A cancel that came during the call counts before the exchange looks
        // at its outcome, as the client's caller would see it.
        if (IsSet(cancel)) exchange.Cancel();
        const size_t size = request->function == Function::ReadHolding ? result.bytes : 0;
        exchange.Take(ReplyFromClientResult(result, std::span<const uint8_t>(buffer, size)));
    }
}

}  // namespace exchange
