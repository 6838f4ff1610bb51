#pragma once
// A small event loop on epoll: file descriptors with their readiness and
// one-shot timers, all run on the thread that calls Run(). Nothing here waits
// with select(), so descriptors of any number work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace netloop {

using Clock = std::chrono::steady_clock;

class EventLoop {
public:
    using TimerId = uint64_t;
    // Called with the epoll events that came (EPOLLIN, EPOLLOUT, EPOLLERR...).
    using FdCallback = std::function<void(uint32_t events)>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // False when the kernel refused the epoll or wake descriptors.
    bool Ok() const { return epoll_ >= 0 && wake_ >= 0; }

    // Watches `fd` for `events`; false when epoll refused it. A callback may
    // unwatch its own descriptor, or any other.
    bool Watch(int fd, uint32_t events, FdCallback callback);
    bool Modify(int fd, uint32_t events);
    // Before the descriptor is closed.
    void Unwatch(int fd);

    TimerId At(Clock::time_point when, std::function<void()> callback);
    TimerId After(Clock::duration delay, std::function<void()> callback) {
        return At(Clock::now() + delay, std::move(callback));
    }
    // A timer that already ran, or 0, is ignored.
    void CancelTimer(TimerId id);

    // Waits at most `maxWait` for the first descriptor or timer, then runs
    // every callback that is due.
    void RunOnce(Clock::duration maxWait);
    // Until Stop().
    void Run();
    // From any thread.
    void Stop();
    // From any thread: runs `task` on the loop's thread, in the order posted.
    void Post(std::function<void()> task);
    // As Post, for a stream of tasks no one waits for (the published
    // messages): posted from another loop's pass, this loop is woken once at
    // the end of that pass for all of them, not once a task.
    void PostLater(std::function<void()> task);

    size_t Watched() const { return watched_.size(); }

private:
    struct Watcher {
        uint32_t generation;
        FdCallback callback;
    };

    void RunTimers();
    void RunPosted();
    // True when the queue was empty, so the loop needs a wake-up.
    bool Queue(std::function<void()> task);
    void Wake();

    int epoll_ = -1;
    int wake_ = -1;  // eventfd that ends a wait for Stop()
    std::atomic<bool> stop_{false};
    uint32_t generation_ = 0;
    std::unordered_map<int, Watcher> watched_;

    // Timers: callbacks in reused slots, their due times in a heap. A
    // TimerId is a slot and its generation, so a cancel is a look at the
    // slot; the heap's entries of cancelled timers are dropped as they come
    // up (a request's time-out is armed and cancelled thousands of times a
    // second).
    struct TimerSlot {
        uint32_t generation = 0;
        bool armed = false;
        std::function<void()> callback;
    };
    struct TimerEntry {
        Clock::time_point when;
        uint64_t order;  // the order armed, among timers due at once
        uint32_t slot;
        uint32_t generation;
    };
    struct LaterFirst {
        bool operator()(const TimerEntry& a, const TimerEntry& b) const {
            return a.when != b.when ? a.when > b.when : a.order > b.order;
        }
    };
    bool Live(const TimerEntry& entry) const;
    // The earliest timer still armed, after dropping the cancelled ones ahead of it.
    const TimerEntry* FirstTimer();
    void PopTimer();
    std::vector<TimerSlot> timerSlots_;
    std::vector<uint32_t> freeSlots_;
    std::vector<TimerEntry> timerHeap_;
    std::vector<TimerEntry> timersLater_;  // RunTimers' own, kept for its capacity
    size_t cancelledEntries_ = 0;
    uint64_t nextOrder_ = 0;
    std::mutex postedMu_;
    std::vector<std::function<void()>> posted_;  // guarded by postedMu_
    // Loops this one's pass owes a wake-up; its own thread only.
    std::vector<EventLoop*> owedWakes_;
};

}  // namespace netloop
