#pragma once
// The live poller as the archive writer sees it, on a fake clock: every period
// it marks each block read or, for the blocks in `failing`, failed; while
// `stopped` it does nothing at all (nobody asks the device).

#include <cstdint>

#include "device/live_values.h"
#include "fake_platform.h"

namespace archive_test {

class FakePoller {
public:
    FakePoller(FakeClock& clock, device::LiveValues& values, int64_t periodMs = 100)
        : clock_(clock), values_(values), periodMs_(periodMs) {
        Schedule();
    }
    FakePoller(const FakePoller&) = delete;
    FakePoller& operator=(const FakePoller&) = delete;

    uint32_t failing = 0;
    bool stopped = false;
    int cycles = 0;

private:
    void Schedule() {
        clock_.After(periodMs_, [this] {
            if (!stopped) {
                ++cycles;
                for (size_t block = 0; block < 5; ++block) {
                    if (failing & (1u << block)) {
                        values_.BlockFailed(block);
                    } else {
                        values_.BlockRead(block);
                    }
                }
            }
            Schedule();
        });
    }

    FakeClock& clock_;
    device::LiveValues& values_;
    int64_t periodMs_;
};

}  // namespace archive_test
