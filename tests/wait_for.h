#pragma once
// Waiting on another thread's progress in tests that talk to a live simulator.

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Polls the condition until it holds or a generous limit passes.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
