#pragma once
// The window thread of a program without a window: posted work waits in a
// queue until the owning thread handles it. For the command-line tool's
// kind of caller, benchmarks and tests.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "operation/window_thread.h"

namespace operation {

class LocalQueue : public WindowThread {
public:
    void Post(std::function<void()> fn) override;
    // Runs what is pending, waiting for a post first when none is.
    void HandleEvents();
    // Runs what is pending without waiting; false when nothing was.
    bool HandlePending();

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace operation
