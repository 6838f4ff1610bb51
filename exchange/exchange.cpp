#include "exchange/exchange.h"

#include "device/modbus_error.h"
#include "device/modbus_frame.h"

namespace exchange {

Reply CheckedReply(const Request& request, uint8_t unit, std::span<const uint8_t> pdu) {
    const uint8_t body[] = {request.unit,
                            static_cast<uint8_t>(request.function),
                            static_cast<uint8_t>(request.address >> 8),
                            static_cast<uint8_t>(request.address),
                            static_cast<uint8_t>(request.value >> 8),
                            static_cast<uint8_t>(request.value)};
    const int32_t result = device::CheckAnswer(body, unit, pdu);
    Reply reply;
    if (result == 0) {
        reply.outcome = Outcome::Answered;
        if (request.function == Function::ReadHolding) reply.data = pdu.subspan(2);
    } else if (const int code = device::ExceptionCode(result)) {
        reply.outcome = Outcome::Exception;
        reply.exception = static_cast<uint8_t>(code);
    } else {
        reply.outcome = Outcome::BadFrame;
    }
    return reply;
}

Reply ReplyFromClientResult(int32_t result, std::span<const uint8_t> data) {
    Reply reply;
    const device::TypedResult typed = device::Classify(result);
    switch (typed.failure) {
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
            reply.exception = typed.exception;
            break;
        case device::FailureKind::LinkDown:
            reply.outcome = Outcome::LinkDown;
            break;
        case device::FailureKind::Other:
            // The caller's own cancel; anything else leaves no link to go on with.
            reply.outcome = result == device::kCancelled ? Outcome::Cancelled : Outcome::LinkDown;
            break;
    }
    return reply;
}

int32_t ClientResultFromReply(const Request& request, const Reply& reply) {
    switch (reply.outcome) {
        case Outcome::Answered:
            return request.function == Function::ReadHolding
                       ? static_cast<int32_t>(reply.data.size())
                       : 1;
        case Outcome::NoAnswer:
            return device::kNoAnswer;
        case Outcome::BadFrame:
            return device::kBadFrame;
        case Outcome::Exception:
            return device::ExceptionResult(reply.exception);
        case Outcome::LinkDown:
            return device::kLinkBroken;
        case Outcome::Cancelled:
            return device::kCancelled;
    }
    return device::kNoAnswer;
}

}  // namespace exchange
