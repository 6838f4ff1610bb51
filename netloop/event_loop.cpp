#include "netloop/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace netloop {

namespace {

constexpr int kMaxEvents = 256;

// The epoll data of a descriptor: its number and the generation of its
// watch, so an event of a descriptor closed and reused within one batch
// never reaches the new watcher.
uint64_t Tag(int fd, uint32_t generation) {
    return uint64_t{generation} << 32 | static_cast<uint32_t>(fd);
}

// The loop whose pass runs on this thread, if any.
thread_local EventLoop* tPass = nullptr;

}  // namespace

EventLoop::EventLoop() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ >= 0 && wake_ >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = Tag(wake_, 0);
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) {
            close(wake_);
            wake_ = -1;
        }
    }
}

EventLoop::~EventLoop() {
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
}

bool EventLoop::Watch(int fd, uint32_t events, FdCallback callback) {
    const uint32_t generation = ++generation_;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = Tag(fd, generation);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    watched_[fd] = Watcher{generation, std::move(callback)};
    return true;
}

bool EventLoop::Modify(int fd, uint32_t events) {
    const auto it = watched_.find(fd);
    if (it == watched_.end()) return false;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = Tag(fd, it->second.generation);
    return epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::Unwatch(int fd) {
    if (watched_.erase(fd) != 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

EventLoop::TimerId EventLoop::At(Clock::time_point when, std::function<void()> callback) {
    uint32_t slot = 0;
    if (freeSlots_.empty()) {
        slot = static_cast<uint32_t>(timerSlots_.size());
        timerSlots_.emplace_back();
    } else {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    }
    TimerSlot& s = timerSlots_[slot];
    // Never 0, so no id is 0.
    if (++s.generation == 0) s.generation = 1;
    s.armed = true;
    s.callback = std::move(callback);
    timerHeap_.push_back(TimerEntry{when, nextOrder_++, slot, s.generation});
    std::push_heap(timerHeap_.begin(), timerHeap_.end(), LaterFirst{});
    return uint64_t{s.generation} << 32 | slot;
}

void EventLoop::CancelTimer(TimerId id) {
    const auto slot = static_cast<uint32_t>(id & 0xFFFFFFFFu);
    const auto generation = static_cast<uint32_t>(id >> 32);
    if (generation == 0 || slot >= timerSlots_.size()) return;
    TimerSlot& s = timerSlots_[slot];
    if (!s.armed || s.generation != generation) return;
    s.armed = false;
    s.callback = nullptr;
    freeSlots_.push_back(slot);
    // Its entry stays in the heap until it comes up; when they outnumber the
    // live ones, the heap is rebuilt without them.
    if (++cancelledEntries_ > 1024 && cancelledEntries_ > timerHeap_.size() / 2) {
        std::erase_if(timerHeap_, [&](const TimerEntry& e) { return !Live(e); });
        std::make_heap(timerHeap_.begin(), timerHeap_.end(), LaterFirst{});
        cancelledEntries_ = 0;
    }
}

bool EventLoop::Live(const TimerEntry& entry) const {
    const TimerSlot& s = timerSlots_[entry.slot];
    return s.armed && s.generation == entry.generation;
}

void EventLoop::PopTimer() {
    std::pop_heap(timerHeap_.begin(), timerHeap_.end(), LaterFirst{});
    timerHeap_.pop_back();
}

const EventLoop::TimerEntry* EventLoop::FirstTimer() {
    while (!timerHeap_.empty() && !Live(timerHeap_.front())) {
        PopTimer();
        if (cancelledEntries_ > 0) --cancelledEntries_;
    }
    return timerHeap_.empty() ? nullptr : &timerHeap_.front();
}

void EventLoop::RunTimers() {
    const auto now = Clock::now();
    // Timers a callback adds for now run in the next round, so a callback
    // that re-arms itself at once cannot hold the loop.
    const uint64_t last = nextOrder_;
    timersLater_.clear();
    while (const TimerEntry* first = FirstTimer()) {
        if (first->when > now) break;
        const TimerEntry entry = *first;
        PopTimer();
        if (entry.order >= last) {
            timersLater_.push_back(entry);
            continue;
        }
        TimerSlot& s = timerSlots_[entry.slot];
        std::function<void()> callback = std::move(s.callback);
        s.callback = nullptr;
        s.armed = false;
        freeSlots_.push_back(entry.slot);
        callback();
    }
    for (const TimerEntry& entry : timersLater_) {
        timerHeap_.push_back(entry);
        std::push_heap(timerHeap_.begin(), timerHeap_.end(), LaterFirst{});
    }
}

void EventLoop::RunOnce(Clock::duration maxWait) {
    EventLoop* const outer = tPass;
    tPass = this;
    auto wait = maxWait;
    if (const TimerEntry* first = FirstTimer()) wait = std::min(wait, first->when - Clock::now());
    // Rounded up: a wait that ends before the timer is due would spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
        std::max<Clock::duration>(wait, Clock::duration::zero()));
    epoll_event events[kMaxEvents];
    const int n = epoll_wait(epoll_, events, kMaxEvents, static_cast<int>(ms.count()));
    for (int i = 0; i < n; ++i) {
        const int fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
        const auto generation = static_cast<uint32_t>(events[i].data.u64 >> 32);
        if (fd == wake_ && generation == 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = read(wake_, &count, sizeof count);
            continue;
        }
        const auto it = watched_.find(fd);
        if (it == watched_.end() || it->second.generation != generation) continue;
        // A copy: the callback may unwatch, and so free, its own watcher.
        const FdCallback callback = it->second.callback;
        callback(events[i].events);
    }
    RunPosted();
    RunTimers();
    for (EventLoop* loop : owedWakes_) loop->Wake();
    owedWakes_.clear();
    tPass = outer;
}

bool EventLoop::Queue(std::function<void()> task) {
    std::lock_guard lock(postedMu_);
    const bool first = posted_.empty();
    posted_.push_back(std::move(task));
    return first;
}

void EventLoop::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = write(wake_, &one, sizeof one);
}

void EventLoop::Post(std::function<void()> task) {
    // Tasks posted behind one that is still waiting are taken with it: one
    // wake-up, not one a task (10,000 messages a second into the MQTT loop).
    if (Queue(std::move(task))) Wake();
}

void EventLoop::PostLater(std::function<void()> task) {
    if (!Queue(std::move(task))) return;
    // Otherwise the loop, woken at once, would take each task alone.
    if (tPass != nullptr && tPass != this) {
        if (std::find(tPass->owedWakes_.begin(), tPass->owedWakes_.end(), this) ==
            tPass->owedWakes_.end())
            tPass->owedWakes_.push_back(this);
        return;
    }
    Wake();
}

void EventLoop::RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(postedMu_);
        tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
}

void EventLoop::Run() {
    while (!stop_.exchange(false)) RunOnce(std::chrono::seconds(1));
}

void EventLoop::Stop() {
    stop_ = true;
    Wake();
}

}  // namespace netloop
