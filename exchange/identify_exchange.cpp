/*
 * Reads two registers starting at the device-type register, asking again after each unanswered or
 * refused reply. It stops at an answer, a cancel or kIdentifyTries replies, and turns the last
 * reply into a device::Identification.
 */
#include "exchange/identify_exchange.h"

#include "device/command_codes.h"

namespace exchange {

std::optional<Request> IdentifyExchange::Next() {
    if (done_) return std::nullopt;
    // A cancel before the next read finishes as if that read had been cancelled, so the result
    // says Cancelled without sending another request.
    if (cancelled_) {
        Reply cancelled;
        cancelled.outcome = Outcome::Cancelled;
        Finish(cancelled);
        return std::nullopt;
    }
    // Kept so Finish can build the client result for the request actually sent.
    last_ = Request{};
    last_.unit = unit_;
    last_.function = Function::ReadHolding;
    last_.address = device::kRegDeviceType;
    last_.value = 2;
    last_.timeoutMs = device::kIdentifyTimeoutMs;
    last_.retries = device::kIdentifyRetries;
    return last_;
}

void IdentifyExchange::Take(const Reply& reply) {
    if (done_) return;
    ++tries_;
    // A refusal is asked again, like silence, as the panel has always done.
    if (reply.Answered() || reply.outcome == Outcome::Cancelled || tries_ >= device::kIdentifyTries)
        Finish(reply);
}

void IdentifyExchange::Finish(const Reply& last) {
    done_ = true;
    device::Identification& id = identity_;
    Reply reply = last;
    // Two registers make four bytes; an answer of any other length is treated as a bad frame
    // before it is mapped.
    if (reply.Answered() && reply.data.size() != 4) reply.outcome = Outcome::BadFrame;
    id.result = ClientResultFromReply(last_, reply);
    switch (reply.outcome) {
        case Outcome::Answered:
            break;
        case Outcome::Cancelled:
            id.status = device::IdentifyStatus::Cancelled;
            return;
        case Outcome::NoAnswer:
            id.status = device::IdentifyStatus::NoAnswer;
            return;
        case Outcome::Exception:
            id.status = device::IdentifyStatus::Exception;
            return;
        case Outcome::BadFrame:
        case Outcome::LinkDown:
            id.status = device::IdentifyStatus::LinkFailure;
            return;
    }
    // Only an answered read of exactly four bytes reaches the decode.
    device::TakeIdentification(reply.data.data(), id);
}

}  // namespace exchange
