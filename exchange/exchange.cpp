/*
 * Converts between the exchange layer's Reply and the device layer's results. CheckedReply judges
 * a raw answer against its request through device::CheckAnswer. ReplyFromClientResult and
 * ClientResultFromReply translate device::ModbusClient results to outcomes and back for drivers
 * built on that client.
 */
#include "exchange/exchange.h"

#include "device/modbus_frame.h"

namespace exchange {

Reply CheckedReply(const Request& request, uint8_t unit, std::span<const uint8_t> pdu) {
    // The request laid out as unit, function code, then address and value high byte first: a read
    // of 2 registers at 0 from unit 1 gives 01 03 00 00 00 02.
    const uint8_t body[] = {request.unit,
                            static_cast<uint8_t>(request.function),
                            static_cast<uint8_t>(request.address >> 8),
                            static_cast<uint8_t>(request.address),
                            static_cast<uint8_t>(request.value >> 8),
                            static_cast<uint8_t>(request.value)};
    const device::Result result = device::CheckAnswer(body, unit, pdu);
    Reply reply;
    if (result.Ok()) {
        reply.outcome = Outcome::Answered;
        // Drops the pdu's first two bytes; the register bytes follow them, and only a read carries
        // any.
        if (request.function == Function::ReadHolding) reply.data = pdu.subspan(2);
    } else if (result.IsException()) {
        reply.outcome = Outcome::Exception;
        reply.exception = result.exception;
    } else {
        reply.outcome = Outcome::BadFrame;
    }
    return reply;
}

Reply ReplyFromClientResult(const device::Result& result, std::span<const uint8_t> data) {
    Reply reply;
    // Each failure kind the client reports maps to exactly one outcome; Other is split only by
    // whether it was a cancel.
    switch (device::KindOf(result)) {
        case device::FailureKind::None:
            reply.outcome = Outcome::Answered;
            reply.data = data;
            break;
        case device::FailureKind::NoAnswer:
            reply.outcome = Outcome::NoAnswer;
            break;
        case device::FailureKind::BadFrame:
            reply.outcome = Outcome::BadFrame;
            break;
        case device::FailureKind::Exception:
            reply.outcome = Outcome::Exception;
            reply.exception = result.exception;
            break;
        case device::FailureKind::LinkDown:
            reply.outcome = Outcome::LinkDown;
            break;
        case device::FailureKind::Other:
            // The caller's own cancel; anything else leaves no link to go on with.
            reply.outcome =
                result == device::Status::Cancelled ? Outcome::Cancelled : Outcome::LinkDown;
            break;
    }
    return reply;
}

device::Result ClientResultFromReply(const Request& request, const Reply& reply) {
    switch (reply.outcome) {
        case Outcome::Answered:
            // An answered read reports its byte count, so 4 bytes of data give Result::Read(4); an
            // answered write gives a default Result.
            return request.function == Function::ReadHolding
                       ? device::Result::Read(static_cast<uint16_t>(reply.data.size()))
                       : device::Result{};
        case Outcome::NoAnswer:
            return device::Status::NoAnswer;
        case Outcome::BadFrame:
            return device::Status::BadFrame;
        case Outcome::Exception:
            return device::Result::DeviceException(reply.exception);
        case Outcome::LinkDown:
            return device::Status::LinkBroken;
        case Outcome::Cancelled:
            return device::Status::Cancelled;
    }
    // Reached only if reply.outcome holds none of the listed values; it then falls back to
    // NoAnswer.
    return device::Status::NoAnswer;
}

}  // namespace exchange
