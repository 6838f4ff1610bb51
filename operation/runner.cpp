#include "operation/runner.h"

#include <future>
#include <memory>

namespace operation {

Runner::Runner(WindowThread& window) : window_(window), windowThread_(std::this_thread::get_id()) {}

Runner::~Runner() {
    CancelAndWait();
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool Runner::Start(Work work, std::function<void()> done) {
    if (busy_) return false;
    cancel_ = false;
    busy_ = true;
    {
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
        done_ = std::move(done);
    }
    if (worker_.joinable()) {
        wake_.notify_all();
    } else {
        worker_ = std::thread([this] { WorkerLoop(); });
    }
    return true;
}

void Runner::WorkerLoop() {
    for (;;) {
        Work work;
        std::function<void()> done;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || work_ != nullptr; });
            if (work_ == nullptr) return;
            work = std::move(work_);
            work_ = nullptr;
            done = std::move(done_);
        }
        work(cancel_);
        // Runs after everything the work posted before.
        window_.Post([this, done = std::move(done)] {
            busy_ = false;
            if (done) done();
        });
    }
}

void Runner::CancelAndWait() {
    if (!busy_) return;
    cancel_ = true;
    while (busy_) window_.HandleEvents();
}

void Runner::Call(const std::function<void()>& fn) {
    if (OnWindowThread()) {
        fn();
        return;
    }
    // The posted function alone owns the promise: should it be destroyed
    // without running, the broken promise ends the wait.
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    window_.Post([ran = std::move(ran), &fn] {
        fn();
        ran->set_value();
    });
    done.wait();
}

}  // namespace operation
