#pragma once
// A window's device operations, one at a time, on a worker thread of their
// own, so that the window keeps painting and answering while the device is
// slow or silent. The window's thread starts an operation and may cancel it.
// The work changes nothing of the window itself: it asks the window's thread
// through Call and shows boxes through WindowBox; when it has ended, its
// `done` is posted to the window's thread. The window's thread never waits
// for the work by handling events itself.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "operation/window_thread.h"

namespace operation {

// Set by the window's thread; the work hands it to every exchange, which ends
// before its next try once it is set.
using CancelFlag = std::atomic<bool>;

class Runner : public WindowCalls {
public:
    using Work = std::function<void(const CancelFlag& cancel)>;

    // Made on the window's thread. Start, Busy, WhenIdle and CancelAndWait
    // belong to that thread; Cancel, Cancelled and Call to any.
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
    // Runs `next` on the window's thread once no operation runs: at once when
    // none runs, else right after the running one's `done`.
    void WhenIdle(std::function<void()> next);
    // For an owner that goes away: cancels the running operation and blocks
    // until its work has ended. Its `done` and what waits in WhenIdle never
    // run, and a Call of the work returns without running. A silent device
    // holds this up for about one time-out of the exchange in progress, and
    // one of the password clearing that follows.
    void CancelAndWait();

    // From the worker: runs fn on the window's thread and waits until it has
    // run (or could no longer run: the window went away, or the operation was
    // given up by CancelAndWait). On the window's thread: runs it at once.
    void Call(const std::function<void()>& fn) override;
    bool OnWindowThread() const { return std::this_thread::get_id() == windowThread_; }

private:
    struct CallState;
    void WorkerLoop();
    void Ended(const std::function<void()>& done);

    WindowThread& window_;
    const std::thread::id windowThread_;
    CancelFlag cancel_{false};
    bool busy_ = false;                        // the window's thread's
    std::vector<std::function<void()>> idle_;  // the window's thread's

    // The worker, made at the first start, waits here for the next operation.
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable workEnded_;
    Work work_;
    std::function<void()> done_;
    bool working_ = false;
    // Counts the operations given up; a `done` or Call of an earlier count is
    // dropped. Shared with the posts, which may outlive the runner.
    std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
    uint64_t workGeneration_ = 0;
    std::shared_ptr<CallState> call_;  // the work's Call in progress
    bool quit_ = false;
};

}  // namespace operation
