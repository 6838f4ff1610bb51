// The reload thread: the signal thread never waits for a read, however long
// it takes; requests during a reload make one more; an apply under way is
// finished before the program stops, and none starts after.

#include "gateway/reloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "process_util.h"

namespace {

using namespace gateway;
using gwtest::WaitFor;
using namespace std::chrono_literals;

// Stands for a read stuck in the kernel: the load waits until let go.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};
    std::atomic<int> left{0};

    void Pass() {
        ++entered;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
        ++left;
    }
    void Open() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

ConfigResult Refused() {
    ConfigResult r;
    r.errors.push_back({0, "is not a regular file"});
    return r;
}

TEST(Reloader, StopDoesNotWaitForAStuckReadAndDropsItsResult) {
    auto gate = std::make_shared<Gate>();
    std::atomic<int> applied{0};
    {
        Reloader reloader(
            [gate](Deadline) {
                gate->Pass();
                return Refused();
            },
            [&](const ConfigResult&) { ++applied; }, 5s);
        EXPECT_TRUE(reloader.Request());
        ASSERT_TRUE(WaitFor([&] { return gate->entered == 1; }, 5s));
        const auto start = std::chrono::steady_clock::now();
        reloader.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    }
    // The read ends after all: its result goes nowhere.
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return gate->left == 1; }, 5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(applied, 0);
}

TEST(Reloader, RequestsDuringAReloadMakeOneMore) {
    auto gate = std::make_shared<Gate>();
    std::atomic<int> applied{0};
    std::vector<Deadline> deadlines;
    std::mutex mu;
    Reloader reloader(
        [&, gate](Deadline deadline) {
            {
                std::lock_guard lock(mu);
                deadlines.push_back(deadline);
            }
            gate->Pass();
            return Refused();
        },
        [&](const ConfigResult& result) {
            EXPECT_FALSE(result.config);
            ++applied;
        },
        3s);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(reloader.Request());
    ASSERT_TRUE(WaitFor([&] { return gate->entered == 1; }, 5s));
    EXPECT_FALSE(reloader.Request());
    EXPECT_FALSE(reloader.Request());
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return applied == 2; }, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(gate->entered, 2);
    EXPECT_TRUE(reloader.Request());
    ASSERT_TRUE(WaitFor([&] { return applied == 3; }, 5s));
    reloader.Stop();
    std::lock_guard lock(mu);
    ASSERT_EQ(deadlines.size(), 3u);
    // Each reload's files are read by its own time limit.
    EXPECT_GE(deadlines[0] - asked, 3s);
    EXPECT_LT(deadlines[0] - asked, 4s);
    EXPECT_GT(deadlines[2], deadlines[0]);
}

TEST(Reloader, StopFinishesAnApplyUnderWay) {
    std::atomic<bool> applying{false};
    std::atomic<bool> finished{false};
    Reloader reloader([](Deadline) { return Refused(); },
                      [&](const ConfigResult&) {
                          applying = true;
                          std::this_thread::sleep_for(300ms);
                          finished = true;
                      },
                      5s);
    reloader.Request();
    ASSERT_TRUE(WaitFor([&] { return applying.load(); }, 5s));
    reloader.Stop();
    EXPECT_TRUE(finished);
}

}  // namespace
