#include "gateway/reloader.h"

#include <condition_variable>
#include <mutex>

namespace gateway {

struct Reloader::Shared {
    Load load;
    Apply apply;
    std::chrono::milliseconds timeLimit;
    std::mutex mu;
    std::condition_variable changed;
    bool pending = false;
    bool busy = false;  // reading or applying
    bool applying = false;
    bool stopping = false;
    bool ended = false;
};

void Reloader::Run(const std::shared_ptr<Shared>& s) {
    std::unique_lock lock(s->mu);
    for (;;) {
        s->changed.wait(lock, [&] { return s->pending || s->stopping; });
        if (s->stopping) break;
        s->pending = false;
        s->busy = true;
        lock.unlock();
        const ConfigResult result = s->load(std::chrono::steady_clock::now() + s->timeLimit);
        lock.lock();
        if (s->stopping) break;
        s->applying = true;
        lock.unlock();
        s->apply(result);
        lock.lock();
        s->applying = false;
        s->busy = false;
        s->changed.notify_all();
    }
    s->ended = true;
    s->changed.notify_all();
}

Reloader::Reloader(Load load, Apply apply, std::chrono::milliseconds timeLimit)
    : shared_(std::make_shared<Shared>()) {
    shared_->load = std::move(load);
    shared_->apply = std::move(apply);
    shared_->timeLimit = timeLimit;
    // The thread holds the shared state, so a thread left behind in a read
    // never touches a freed one.
    thread_ = std::thread([s = shared_] { Run(s); });
}

Reloader::~Reloader() {
    Stop();
}

bool Reloader::Request() {
    std::lock_guard lock(shared_->mu);
    const bool idle = !shared_->busy && !shared_->pending;
    shared_->pending = true;
    shared_->changed.notify_all();
    return idle;
}

void Reloader::Stop() {
    if (!thread_.joinable()) return;
    std::unique_lock lock(shared_->mu);
    shared_->stopping = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return !shared_->applying; });
    // An idle thread ends at once; one inside a read may never.
    shared_->changed.wait(lock, [&] { return shared_->ended || shared_->busy; });
    const bool ended = shared_->ended;
    lock.unlock();
    if (ended) {
        thread_.join();
    } else {
        // Either on its way out or inside a read that has not returned.
        thread_.detach();
    }
}

}  // namespace gateway
