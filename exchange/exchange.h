#pragma once
// The device's exchanges as sequences that do no I/O of their own: a sequence
// names its next request, a driver carries it out (with its tries) and hands
// back the outcome. The blocking driver runs them on a device::ModbusClient;
// an event loop runs the very same sequences without a thread of their own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "device/modbus_error.h"

namespace exchange {

enum class Function : uint8_t { ReadHolding = 0x03, WriteSingle = 0x06 };

struct Request {
    uint8_t unit = 0;
    Function function = Function::ReadHolding;
    uint16_t address = 0;
    // The register count of a read, the value of a write.
    uint16_t value = 0;
    uint32_t timeoutMs = 0;
    // Tries after the first one; a device exception is never tried again.
    uint32_t retries = 0;
    // False for the writes that must go out even after a cancel (the password
    // clearing): the driver ignores its cancel for them.
    bool cancellable = true;
};

enum class Outcome {
    Answered,
    NoAnswer,   // time-out on every try
    BadFrame,   // an answer that did not fit the request, on the last try
    Exception,  // the device refused (see Reply::exception)
    LinkDown,   // no connection, or it broke
    Cancelled,  // the driver's cancel ended it before a try
};

struct Reply {
    Outcome outcome = Outcome::NoAnswer;
    uint8_t exception = 0;
    // A read's register bytes, high byte first; valid during Take() only.
    std::span<const uint8_t> data;

    bool Answered() const { return outcome == Outcome::Answered; }
};

class Exchange {
public:
    virtual ~Exchange() = default;
    // The next request; nothing once the exchange is done.
    virtual std::optional<Request> Next() = 0;
    // The outcome of the request Next() named last.
    virtual void Take(const Reply& reply) = 0;
    // Told by the driver once its cancel is set, before it asks Next() again.
    virtual void Cancel() { cancelled_ = true; }

protected:
    bool cancelled_ = false;
};

// What an answer (its unit, function and data) says to `request`, by
// device::CheckAnswer: Answered with a read's register bytes (a view into
// `pdu`), Exception with its code, or BadFrame.
Reply CheckedReply(const Request& request, uint8_t unit, std::span<const uint8_t> pdu);

// device::ModbusClient's results as outcomes and back, for the drivers on it.
Reply ReplyFromClientResult(const device::Result& result, std::span<const uint8_t> data = {});
device::Result ClientResultFromReply(const Request& request, const Reply& reply);

}  // namespace exchange
