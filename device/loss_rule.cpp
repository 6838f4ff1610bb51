/*
 * Decides, window by window, whether a polled device was asked and stayed silent.
 */
#include "device/loss_rule.h"

#include <algorithm>

namespace device {

uint32_t LossWindowMs(uint32_t periodMs) {
    // A 2000 ms period gives 2400 ms; any period up to 1000 ms gets the 1200 ms floor.
    return std::max<uint32_t>(kLossCheckMs, periodMs + periodMs / 5);
}

bool LossRule::Check(uint64_t nowMs, bool linkDown) {
    if (!Due(nowMs)) return false;
    const bool lost = reads_ == 0 && (asked_ > 0 || linkDown);
    asked_ = 0;
    reads_ = 0;
    deadlineMs_ = nowMs + windowMs_;
    return lost;
}

}  // namespace device
