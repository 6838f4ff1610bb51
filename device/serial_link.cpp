#include "device/serial_link.h"

#include <algorithm>

#include "device/modbus_frame.h"

namespace device {
namespace {

// How long to wait for a second frame after a late answer may have been taken
// for ours: the device answers a queued request right behind the late one.
Clock::duration LateAnswerGuard(Clock::duration timeout) {
    return std::max<Clock::duration>(timeout / 2, std::chrono::milliseconds(20));
}

}  // namespace

void SerialLink::BeforeTry() {
    // A late answer that comes while we wait is dropped here; one that came
    // after our request could not be told from the answer to it.
    WaitUntilQuiet();
}

void SerialLink::AfterTry(const std::vector<uint8_t>& request, int32_t result,
                          std::vector<uint8_t>& answer, Clock::time_point deadline,
                          Clock::duration timeout) {
    if (result == 0 && lateAnswerPossible_) {
        // The frame may be the late answer to an earlier request that came too
        // late for the quiet wait, as from a device that stalled and then
        // answers its queue; if another good frame follows, that one is ours.
        std::vector<uint8_t> next;
        if (Receive(next, Clock::now() + LateAnswerGuard(timeout)) == 0 &&
            CheckAnswer(request, next) == 0)
            answer.swap(next);
        lateAnswerPossible_ = false;
    }
    if (result == kNoAnswer || result == kBadFrame) {
        lateAnswerPossible_ = true;
        quiet_ = {deadline + timeout, deadline + 2 * timeout, timeout};
    }
}

void SerialLink::WaitUntilQuiet() {
    // Kept for the trace only, and only the start of a babbling line.
    constexpr size_t kTraceMax = 2 * kRtuMaxFrame;
    std::vector<uint8_t> dropped;
    uint8_t chunk[256];
    while (Clock::now() < quiet_.until) {
        const int n = ReadRaw(chunk, sizeof chunk, quiet_.until);
        if (n <= 0) break;
        const size_t keep =
            std::min(static_cast<size_t>(n), kTraceMax - std::min(kTraceMax, dropped.size()));
        dropped.insert(dropped.end(), chunk, chunk + keep);
        quiet_.until = std::min(std::max(quiet_.until, Clock::now() + quiet_.gap), quiet_.limit);
    }
    if (!dropped.empty()) Trace(false, dropped.data(), dropped.size());
    quiet_ = {};
}

}  // namespace device
