#pragma once
// Cancelling an operation at a known point of its traffic, as the window's
// thread does, for the tests of cancelled operations against the simulator.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "sim/sim_server.h"

namespace testing_support {

// Once the device has seen `requests` requests (counted from now, from its
// log), calls `cancel` from a thread of its own; remembers what the device
// had seen then, and when. A cancel right after a logged request leaves the
// exchange a whole try to end, so the tests can tell what came after.
class CancelAfter {
public:
    CancelAfter(const sim::SimUnit& sim, size_t requests, std::function<void()> cancel)
        : thread_(
              [this, &sim, requests, start = sim.RequestLog().size(), cancel = std::move(cancel)] {
                  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                  while (sim.RequestLog().size() < start + requests &&
                         std::chrono::steady_clock::now() < limit) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
                  seen_ = sim.RequestLog().size();
                  at_ = std::chrono::steady_clock::now();
                  cancel();
                  done_ = true;
              }) {}
    CancelAfter(const sim::SimUnit& sim, size_t requests, std::atomic<bool>& flag)
        : CancelAfter(sim, requests, [&flag] { flag = true; }) {}
    ~CancelAfter() {
        if (thread_.joinable()) thread_.join();
    }
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;

    bool Cancelled() const { return done_; }
    // The requests the device saw after the cancel.
    std::vector<sim::LogEntry> After(const sim::SimUnit& sim) {
        if (thread_.joinable()) thread_.join();
        const auto log = sim.RequestLog();
        return {log.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, log.size())), log.end()};
    }
    std::chrono::milliseconds SinceCancel() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - at_);
    }

private:
    size_t seen_ = 0;
    std::chrono::steady_clock::time_point at_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace testing_support
