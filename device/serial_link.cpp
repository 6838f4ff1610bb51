#include "device/serial_link.h"

#include <algorithm>

#include "device/modbus_frame.h"

namespace device {
namespace {

// True when `frame` is an answer to `request`: its data or a refusal.
bool Answers(const std::vector<uint8_t>& request, const std::vector<uint8_t>& frame) {
    const int32_t result = CheckAnswer(request, frame);
    return result == 0 || ExceptionCode(result) != 0;
}

}  // namespace

int32_t SerialLink::Open(const std::string& path, const SerialSettings& settings) {
    const int32_t result = port_.Open(path, settings);
    if (result == 0) {
        charTime_ = CharacterTime(settings);
        silence_ = Silence(settings);
    }
    return result;
}

int32_t SerialLink::Configure(const SerialSettings& settings) {
    pending_.clear();
    const int32_t result = ApplySerialSettings(port_.Fd(), settings);
    if (result == 0) {
        charTime_ = CharacterTime(settings);
        silence_ = Silence(settings);
    }
    return result;
}

int SerialLink::ReadInput(Clock::time_point until) {
    uint8_t chunk[256];
    const int n = port_.Read(chunk, sizeof chunk, until);
    if (n > 0) {
        pending_.insert(pending_.end(), chunk, chunk + n);
        lineBusyUntil_ = Clock::now();
    }
    return n;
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

int32_t SerialLink::TakeFrames(std::vector<uint8_t>& frame, Whose& whose) {
    for (;;) {
        std::vector<uint8_t> body, raw;
        const Cut cut = CutFrame(pending_, body, raw);
        if (!raw.empty()) Trace(false, raw.data(), raw.size());
        if (cut == Cut::More) return 1;
        if (cut == Cut::Bad) return kBadFrame;
        whose = Account(body);
        if (whose == Whose::Older) continue;
        frame.swap(body);
        return 0;
    }
}

void SerialLink::DrainUntil(Clock::time_point until, Clock::duration gap, Clock::time_point limit) {
    std::vector<uint8_t> frame;
    Whose whose = Whose::Stray;
    for (;;) {
        // Whatever it is, it is nobody's answer now.
        while (TakeFrames(frame, whose) != 1) {
        }
        if (gap > Clock::duration::zero())
            until = std::min(std::max(until, lineBusyUntil_ + gap), limit);
        if (ReadInput(until) <= 0) break;
    }
}

void SerialLink::Flush() {
    const auto now = Clock::now();
    DrainUntil(now, Clock::duration::zero(), now);
    if (!pending_.empty()) Trace(false, pending_.data(), pending_.size());
    pending_.clear();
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

int32_t SerialLink::Send(const std::vector<uint8_t>& body, Clock::time_point deadline) {
    DropExpired();
    owed_.push_back({body, deadline + kLateAnswerWindow});
    inTry_ = true;
    const std::vector<uint8_t> wire = Encode(body);
    Trace(true, wire.data(), wire.size());
    lineBusyUntil_ =
        std::max(Clock::now(), lineBusyUntil_) + charTime_ * static_cast<Clock::rep>(wire.size());
    return port_.Write(wire.data(), wire.size(), deadline);
}

int32_t SerialLink::Receive(std::vector<uint8_t>& body, Clock::time_point deadline) {
    for (;;) {
        std::vector<uint8_t> frame;
        Whose whose = Whose::Stray;
        const int32_t taken = TakeFrames(frame, whose);
        if (taken == kBadFrame) return kBadFrame;
        // Ours, or a stray frame that the answer check refuses.
        if (taken == 0) {
            body.swap(frame);
            return 0;
        }
        const int n = ReadInput(deadline);
        if (n < 0) return kLinkBroken;
        if (n == 0) {
            const bool partial = !pending_.empty();
            if (partial) Trace(false, pending_.data(), pending_.size());
            pending_.clear();
            return partial ? CutOffResult() : kNoAnswer;
        }
    }
}

void SerialLink::AfterTry(int32_t result, Clock::time_point deadline, Clock::duration timeout) {
    inTry_ = false;
    if (result == 0 || ExceptionCode(result) != 0) return;
    quiet_ = {true, deadline + timeout, deadline + kLateAnswerWindow, timeout};
}

}  // namespace device
