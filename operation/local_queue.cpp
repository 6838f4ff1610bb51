#include "operation/local_queue.h"

namespace operation {

void LocalQueue::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    posted_.notify_all();
}

void LocalQueue::HandleEvents() {
    {
        std::unique_lock lock(mutex_);
        posted_.wait(lock, [this] { return !queue_.empty(); });
    }
    HandlePending();
}

bool LocalQueue::HandlePending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
    }
    // Work that posts more adds to the queue for the next round.
    for (auto& fn : batch) fn();
    return !batch.empty();
}

}  // namespace operation
