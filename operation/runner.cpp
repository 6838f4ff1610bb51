#include "operation/runner.h"

#include <future>
#include <memory>

namespace operation {

Runner::Runner(WindowThread& window)
    : window_(window), windowThread_(std::this_thread::get_id()) {}

Runner::~Runner() {
    CancelAndWait();
    if (worker_.joinable()) worker_.join();
}

bool Runner::Start(Work work, std::function<void()> done) {
    if (busy_) return false;
    if (worker_.joinable()) worker_.join();
    cancel_ = false;
    busy_ = true;
    worker_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        work(cancel_);
        // Runs after everything the work posted before, and only on the
        // window's thread, which assigned worker_ before it could run this.
        window_.Post([this, done = std::move(done)] {
            worker_.join();
            busy_ = false;
            if (done) done();
        });
    });
    return true;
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
