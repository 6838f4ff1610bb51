// The epoll loop's own rules: timers in time order and cancellable, a
// descriptor's callback may unwatch itself or another, Stop() from another
// thread ends Run() at once, and tasks posted for later from another loop's
// pass wake their loop once, at the end of that pass.

#include "netloop/event_loop.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(EventLoop, TimersRunInTimeOrderAndCancelledOnesNever) {
    netloop::EventLoop loop;
    ASSERT_TRUE(loop.Ok());
    std::string order;
    const auto now = netloop::Clock::now();
    loop.At(now + 30ms, [&] { order += "c"; });
    loop.At(now + 10ms, [&] { order += "a"; });
    const auto cancelled = loop.At(now + 20ms, [&] { order += "x"; });
    loop.At(now + 20ms, [&] { order += "b"; });
    loop.CancelTimer(cancelled);
    loop.CancelTimer(cancelled);  // twice is harmless
    while (netloop::Clock::now() < now + 60ms) loop.RunOnce(5ms);
    EXPECT_EQ(order, "abc");
}

// Timer slots are reused: the id of a timer that ran never reaches the timer
// that took its slot, and thousands of cancelled time-outs (past the
// rebuild of the heap) leave the order of the live timers alone.
TEST(EventLoop, StaleTimerIdsAndManyCancelledTimeouts) {
    netloop::EventLoop loop;
    std::vector<int> ran;
    const auto now = netloop::Clock::now();
    const auto first = loop.At(now, [&] { ran.push_back(0); });
    loop.RunOnce(0ms);
    loop.At(now, [&] { ran.push_back(1); });
    loop.CancelTimer(first);
    for (int i = 0; i < 5000; ++i) {
        const auto timeout = loop.At(now + 1ms * (i % 50), [&] { ran.push_back(-1); });
        // Live ones among them, each earlier than the one before.
        if (i % 1000 == 0)
            loop.At(now + 40ms - 5ms * (i / 1000), [&, i] { ran.push_back(2 + i / 1000); });
        loop.CancelTimer(timeout);
    }
    while (netloop::Clock::now() < now + 80ms) loop.RunOnce(5ms);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 6, 5, 4, 3, 2}));
}

// A timer that re-arms itself for now runs once per round, not in a loop
// that starves the descriptors.
TEST(EventLoop, TimerArmedForNowWaitsForTheNextRound) {
    netloop::EventLoop loop;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        loop.After(0ms, again);
    };
    loop.After(0ms, again);
    loop.RunOnce(0ms);
    EXPECT_EQ(runs, 1);
    loop.RunOnce(0ms);
    EXPECT_EQ(runs, 2);
}

TEST(EventLoop, CallbackUnwatchesAnotherDescriptorOfTheSameRound) {
    netloop::EventLoop loop;
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    int calls = 0;
    // Whichever runs first unwatches and closes the other: the other's event,
    // already taken from epoll in the same batch, must not run.
    ASSERT_TRUE(loop.Watch(a[0], EPOLLIN, [&](uint32_t) {
        ++calls;
        loop.Unwatch(b[0]);
        loop.Unwatch(a[0]);
    }));
    ASSERT_TRUE(loop.Watch(b[0], EPOLLIN, [&](uint32_t) {
        ++calls;
        loop.Unwatch(a[0]);
        loop.Unwatch(b[0]);
    }));
    ASSERT_EQ(write(a[1], "x", 1), 1);
    ASSERT_EQ(write(b[1], "x", 1), 1);
    loop.RunOnce(100ms);
    loop.RunOnce(10ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(loop.Watched(), 0u);
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

TEST(EventLoop, StopFromAnotherThread) {
    netloop::EventLoop loop;
    const auto start = netloop::Clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        loop.Stop();
    });
    loop.Run();  // waits a second at a time when nothing is due
    stopper.join();
    EXPECT_LT(netloop::Clock::now() - start, 500ms);
}

// Loop B waits in one pass with a long time-out; loop A's pass posts three
// tasks for later and dwells. B wakes only after A's pass, and takes the
// three in one pass, in order. From a thread that is no loop's, B wakes at once.
TEST(EventLoop, PostLaterFromAPassWakesOnceAtItsEnd) {
    netloop::EventLoop a, b;
    std::vector<int> ran;  // B's thread only until it is joined
    std::atomic<bool> passEnded{false};
    std::atomic<bool> ranBeforeEnd{false};
    std::thread bThread([&] {
        b.RunOnce(10s);
        // Every task of A's pass came with the one wake-up.
        EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    });
    a.At(netloop::Clock::now(), [&] {
        for (int i = 1; i <= 3; ++i) {
            b.PostLater([&, i] {
                if (!passEnded) ranBeforeEnd = true;
                ran.push_back(i);
            });
        }
        std::this_thread::sleep_for(100ms);
        passEnded = true;
    });
    const auto start = netloop::Clock::now();
    a.RunOnce(1s);
    bThread.join();
    EXPECT_FALSE(ranBeforeEnd);
    EXPECT_LT(netloop::Clock::now() - start, 2s);

    bool alone = false;
    std::thread cThread([&] { b.RunOnce(10s); });
    const auto posted = netloop::Clock::now();
    b.PostLater([&] { alone = true; });
    cThread.join();
    EXPECT_TRUE(alone);
    EXPECT_LT(netloop::Clock::now() - posted, 2s);
}

}  // namespace
