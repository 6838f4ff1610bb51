#pragma once
// A window's device operations, one at a time, on a worker thread of their
// own, so that the window keeps painting and answering while the device is
// slow or silent. The window's thread starts an operation and may cancel it.
// The work changes nothing of the window itself: it asks the window's thread
// through Call and shows boxes through WindowBox; when it has ended, its
// `done` runs on the window's thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "operation/window_thread.h"

namespace operation {

// Set by the window's thread; the work hands it to every exchange, which ends
// before its next try once it is set.
using CancelFlag = std::atomic<bool>;

class Runner : public WindowCalls {
public:
    using Work = std::function<void(const CancelFlag& cancel)>;

    // Made on the window's thread. Start, Busy and CancelAndWait belong to
    // that thread; Cancel, Cancelled and Call to any.
    explicit Runner(WindowThread& window);
    // Cancels a running operation, waits for it (CancelAndWait) and ends the
    // worker.
    ~Runner() override;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Starts the work on the worker. False, and nothing starts, while another
    // operation runs (until its `done` has run).
    bool Start(Work work, std::function<void()> done = {});
    bool Busy() const { return busy_; }
    void Cancel() { cancel_ = true; }
    // Whether the running operation, or the last one, was cancelled.
    bool Cancelled() const { return cancel_.load(); }
    // Cancels the running operation and handles the window's events (so that
    // what the work waits for on the window's thread still runs) until it has
    // ended and its `done` has run. A silent device holds this up for about
    // one time-out of the exchange in progress, and one of the password
    // clearing that follows.
    void CancelAndWait();

    // From the worker: runs fn on the window's thread and waits until it has
    // run (or could no longer run: the window went away). On the window's
    // thread: runs it at once.
    void Call(const std::function<void()>& fn) override;
    bool OnWindowThread() const { return std::this_thread::get_id() == windowThread_; }

private:
    void WorkerLoop();

    WindowThread& window_;
    const std::thread::id windowThread_;
    CancelFlag cancel_{false};
    bool busy_ = false;  // the window's thread's

    // The worker, made at the first start, waits here for the next operation.
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Work work_;
    std::function<void()> done_;
    bool quit_ = false;
};

}  // namespace operation
