#pragma once
// What work on another thread needs of the thread that owns the windows.

#include <functional>

namespace operation {

class WindowThread {
public:
    virtual ~WindowThread() = default;
    // Queues fn to run on the window's thread, in the order posted; returns at
    // once. Any thread may post. A post the window thread can no longer run
    // (its window went away) is destroyed without running.
    virtual void Post(std::function<void()> fn) = 0;
};

// Runs a piece of work where the window's objects live and returns once it
// has run.
class WindowCalls {
public:
    virtual ~WindowCalls() = default;
    virtual void Call(const std::function<void()>& fn) = 0;
};

// For callers without a window: runs the work at once on the calling thread.
class DirectCalls : public WindowCalls {
public:
    void Call(const std::function<void()>& fn) override { fn(); }
};

}  // namespace operation
