/*
 * Carries out exchanges on a device::ModbusClient. SendBlocking turns one Request into a
 * ReadRegisters or WriteRegister call and maps the result to a Reply. RunBlocking loops Next,
 * SendBlocking and Take until the exchange names no request. The cancel flag is checked before
 * each Next and again after each call, so the exchange gets Cancel() before it takes that call's
 * outcome.
 */
#include "exchange/blocking_driver.h"

#include "device/modbus_frame.h"

namespace exchange {

namespace {

bool IsSet(const device::CancelFlag* cancel) {
    return cancel != nullptr && cancel->load();
}

}  // namespace

Reply SendBlocking(device::ModbusClient& client, const Request& request, std::span<uint8_t> buffer,
                   const device::CancelFlag* cancel) {
    // A request marked not cancellable gets no flag, so the caller's cancel cannot end its tries.
    const device::CancelFlag* flag = request.cancellable ? cancel : nullptr;
    device::Result result;
    if (request.function == Function::ReadHolding) {
        result = client.ReadRegisters(request.unit, request.address, request.value, buffer.data(),
                                      static_cast<uint32_t>(buffer.size()), request.timeoutMs,
                                      request.retries, flag);
    } else {
        result = client.WriteRegister(request.unit, request.address, request.value,
                                      request.timeoutMs, request.retries, flag);
    }
    // A write's reply carries no data; a read's data is the first result.bytes of the buffer.
    const size_t size = request.function == Function::ReadHolding ? result.bytes : 0;
    return ReplyFromClientResult(result, buffer.first(size));
}

void RunBlocking(device::ModbusClient& client, Exchange& exchange,
                 const device::CancelFlag* cancel) {
    // Two bytes per register of the largest read, reused for every request, so one reply's data is
    // overwritten by the next call.
    uint8_t buffer[2 * device::kMaxReadRegisters] = {};
    for (;;) {
        if (IsSet(cancel)) exchange.Cancel();
        const std::optional<Request> request = exchange.Next();
        if (!request) return;
        const Reply reply = SendBlocking(client, *request, buffer, cancel);
        // A cancel that came during the call counts before the exchange looks
        // at its outcome, as the client's caller would see it.
        if (IsSet(cancel)) exchange.Cancel();
        exchange.Take(reply);
    }
}

}  // namespace exchange
