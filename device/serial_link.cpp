#include "device/serial_link.h"

#include <algorithm>

#include "device/modbus_frame.h"

namespace device {
namespace {

// True when `frame` is an answer to `request`: its data or a refusal.
bool Answers(const std::vector<uint8_t>& request, const std::vector<uint8_t>& frame) {
    const Result result = CheckAnswer(request, frame);
    return result.Ok() || result.IsException();
}

}  // namespace

void SerialLink::SetLine(const SerialSettings& settings) {
    charTime_ = CharacterTime(settings);
    silence_ = Silence(settings);
}

Result SerialLink::Configure(const SerialSettings& settings) {
    const Result result = ApplySettings(settings);
    if (result.Ok()) SetLine(settings);
    return result;
}

std::vector<const std::vector<uint8_t>*> SerialLink::OwedRequests() const {
    std::vector<const std::vector<uint8_t>*> requests;
    for (const Owed& o : owed_) requests.push_back(&o.request);
    return requests;
}

void SerialLink::DropExpired() {
    const auto now = Clock::now();
    for (auto it = owed_.begin(); it != owed_.end();) {
        const bool current = inTry_ && std::next(it) == owed_.end();
        it = (!current && it->expires <= now) ? owed_.erase(it) : std::next(it);
    }
}

SerialLink::Whose SerialLink::Account(const std::vector<uint8_t>& frame) {
    DropExpired();
    if (frame.empty()) return Whose::Stray;
    const uint8_t unit = frame[0];
    size_t k = 0;
    while (k < owed_.size() && !(owed_[k].request[0] == unit && Answers(owed_[k].request, frame)))
        ++k;
    if (k == owed_.size()) return Whose::Stray;
    const bool current = inTry_ && k + 1 == owed_.size();
    const bool sameAsCurrent = inTry_ && !current && owed_[k].request == owed_.back().request;
    // The unit answers in order: its older requests that this frame does not
    // answer got no answer.
    size_t erased = 0;
    for (size_t i = 0; i <= k; ++i) {
        const size_t at = i - erased;
        if (owed_[at].request[0] == unit) {
            owed_.erase(owed_.begin() + static_cast<long>(at));
            ++erased;
        }
    }
    if (current) inTry_ = false;
    return current || sameAsCurrent ? Whose::Ours : Whose::Older;
}

void SerialLink::DrainUntil(Clock::time_point until, Clock::duration gap, Clock::time_point limit) {
    for (;;) {
        if (gap > Clock::duration::zero())
            until = std::min(std::max(until, lineBusyUntil_ + gap), limit);
        // Whatever it is, it is nobody's answer now; a frame that has begun is
        // taken whole so that the next one starts on a frame's first byte.
        std::vector<uint8_t> frame;
        const Got got = NextFrame(frame, until, std::max(gap, silence_));
        if (got == Got::Silent || got == Got::LinkBroken) break;
        if (got == Got::Frame) Account(frame);
    }
}

void SerialLink::Flush() {
    const auto now = Clock::now();
    DrainUntil(now, Clock::duration::zero(), now);
    DropPartial();
}

void SerialLink::BeforeTry(Clock::duration timeout) {
    if (quiet_.due) {
        DrainUntil(quiet_.until, quiet_.gap, quiet_.limit);
        quiet_ = {};
    }
    // The framing's silence; a line that never falls silent holds the request
    // back one time-out at most.
    if (silence_ > Clock::duration::zero())
        DrainUntil(lineBusyUntil_ + silence_, silence_, Clock::now() + timeout);
}

Result SerialLink::Send(const std::vector<uint8_t>& body, Clock::time_point deadline) {
    DropExpired();
    owed_.push_back({body, deadline + kLateAnswerWindow});
    inTry_ = true;
    const auto start = std::max(Clock::now(), lineBusyUntil_);
    size_t wireSize = 0;
    const Result result = Transmit(body, deadline, wireSize);
    lineBusyUntil_ = start + charTime_ * static_cast<Clock::rep>(wireSize);
    return result;
}

Result SerialLink::Receive(std::vector<uint8_t>& body, Clock::time_point deadline) {
    for (;;) {
        std::vector<uint8_t> frame;
        const Got got = NextFrame(frame, deadline, Clock::duration::zero());
        if (got == Got::Silent) return DropPartial() ? CutOffResult() : Status::NoAnswer;
        if (got == Got::BadFrame) return Status::BadFrame;
        // Without a byte gap no frame is left partial.
        if (got != Got::Frame) return Status::LinkBroken;
        // Ours, or a stray frame that the answer check refuses.
        if (Account(frame) != Whose::Older) {
            body.swap(frame);
            return {};
        }
    }
}

void SerialLink::AfterTry(const Result& result, Clock::time_point deadline,
                          Clock::duration timeout) {
    inTry_ = false;
    if (result.Ok() || result.IsException()) return;
    quiet_ = {true, deadline + timeout, deadline + kLateAnswerWindow, timeout};
}

}  // namespace device
