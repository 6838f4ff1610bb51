#pragma once
// The loss rule of a polled device, the panel's and the gateway's alike: lost
// when a whole check window passed in which it was asked and never answered.

#include <cstdint>

namespace device {

// The panel checks for a loss every 1.2 s; a device polled less often is given
// a window of 1.2 poll periods, so one late cycle does not count as a loss.
inline constexpr uint32_t kLossCheckMs = 1200;
uint32_t LossWindowMs(uint32_t periodMs);

// A device whose line was busy with its neighbours for the whole window was
// not asked, which says nothing about it; a link that is down counts as asked.
class LossRule {
public:
    // The first check is due at once (the panel's, at its first refresh).
    LossRule() : windowMs_(kLossCheckMs), deadlineMs_(0) {}
    // The first check one window after nowMs.
    LossRule(uint32_t periodMs, uint64_t nowMs)
        : windowMs_(LossWindowMs(periodMs)), deadlineMs_(nowMs + windowMs_) {}
    void Asked() { ++asked_; }
    void Read() { ++reads_; }
    bool Due(uint64_t nowMs) const { return nowMs > deadlineMs_; }
    // Runs the check when its deadline has passed; true when it found the
    // device asked and silent. The next window begins.
    bool Check(uint64_t nowMs, bool linkDown);
    uint64_t DeadlineMs() const { return deadlineMs_; }

private:
    uint32_t windowMs_;
    uint64_t deadlineMs_;
    uint32_t asked_ = 0;
    uint32_t reads_ = 0;
};

}  // namespace device
