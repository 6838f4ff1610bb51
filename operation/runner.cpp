#include "operation/runner.h"

#include <utility>

namespace operation {

// One Call of the work. It ends when its post has run or was dropped without
// running, or when CancelAndWait gives the operation up.
struct Runner::CallState {
    void Finish() {
        std::lock_guard lock(mutex);
        over = true;
        changed.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return over; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;
    // Set and read on the window's thread only.
    bool givenUp = false;
};

namespace {

// Ends the Call once the post that holds it is gone, run or not.
class CallEnd {
public:
    explicit CallEnd(std::function<void()> finish) : finish_(std::move(finish)) {}
    ~CallEnd() { finish_(); }
    CallEnd(const CallEnd&) = delete;
    CallEnd& operator=(const CallEnd&) = delete;

private:
    std::function<void()> finish_;
};

}  // namespace

Runner::Runner(WindowThread& window) : window_(window), windowThread_(std::this_thread::get_id()) {}

Runner::~Runner() {
    CancelAndWait();
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        // A `done` still queued on the window's thread finds itself dropped.
        ++*generation_;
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
        uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || work_ != nullptr; });
            if (work_ == nullptr) return;
            work = std::move(work_);
            work_ = nullptr;
            done = std::move(done_);
            working_ = true;
            generation = workGeneration_ = generation_->load();
        }
        work(cancel_);
        {
            std::lock_guard lock(mutex_);
            working_ = false;
        }
        workEnded_.notify_all();
        // Runs after everything the work posted before.
        window_.Post([this, current = generation_, generation, done = std::move(done)] {
            if (current->load() == generation) Ended(done);
        });
    }
}

void Runner::Ended(const std::function<void()>& done) {
    busy_ = false;
    if (done) done();
    // Each continuation may start the next operation; the rest wait for that one.
    while (!busy_ && !idle_.empty()) {
        std::function<void()> next = std::move(idle_.front());
        idle_.erase(idle_.begin());
        next();
    }
}

void Runner::WhenIdle(std::function<void()> next) {
    if (busy_) {
        idle_.push_back(std::move(next));
        return;
    }
    next();
}

void Runner::CancelAndWait() {
    if (!busy_) return;
    cancel_ = true;
    {
        std::unique_lock lock(mutex_);
        ++*generation_;
        // Not picked up yet: it never starts.
        work_ = nullptr;
        done_ = nullptr;
        if (call_) {
            call_->givenUp = true;
            call_->Finish();
        }
        workEnded_.wait(lock, [this] { return !working_; });
    }
    busy_ = false;
    idle_.clear();
}

void Runner::Call(const std::function<void()>& fn) {
    if (OnWindowThread()) {
        fn();
        return;
    }
    auto state = std::make_shared<CallState>();
    {
        std::lock_guard lock(mutex_);
        if (workGeneration_ != generation_->load()) return;  // given up
        call_ = state;
    }
    window_.Post([state, &fn, end = std::make_shared<CallEnd>([state] { state->Finish(); })] {
        if (!state->givenUp) fn();
    });
    state->Wait();
    std::lock_guard lock(mutex_);
    if (call_ == state) call_.reset();
}

}  // namespace operation
