// The operation runner and the boxes of its work, with a window thread that
// is the test's own.

#include "operation/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "operation/local_queue.h"
#include "operation/window_box.h"

namespace {

using language::BoxAnswer;
using language::BoxButtons;
using language::BoxIcon;
using operation::CancelFlag;
using operation::LocalQueue;
using operation::Runner;
using operation::WindowBox;

// Handles the window thread's events until the runner is idle.
void RunUntilIdle(Runner& runner, LocalQueue& window) {
    while (runner.Busy()) window.HandleEvents();
}

// Records the boxes it shows and on which thread.
struct RecordingBox : language::MessageBox {
    BoxAnswer Show(const std::u16string& text, const std::u16string&, BoxIcon,
                   BoxButtons) override {
        shown.push_back(text);
        threads.push_back(std::this_thread::get_id());
        return answer;
    }
    std::vector<std::u16string> shown;
    std::vector<std::thread::id> threads;
    BoxAnswer answer = BoxAnswer::Yes;
};

TEST(Runner, WorkOnTheWorkerThenDoneOnTheWindowThread) {
    LocalQueue window;
    Runner runner(window);
    const auto self = std::this_thread::get_id();
    std::atomic<bool> release{false};
    std::thread::id workThread, doneThread;
    bool doneRan = false;
    ASSERT_TRUE(runner.Start(
        [&](const CancelFlag&) {
            workThread = std::this_thread::get_id();
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] {
            doneThread = std::this_thread::get_id();
            doneRan = true;
            EXPECT_FALSE(runner.Busy()) << "another operation may start from done";
        }));
    EXPECT_TRUE(runner.Busy());
    EXPECT_FALSE(runner.Start([](const CancelFlag&) { ADD_FAILURE() << "second operation ran"; }))
        << "one operation at a time";
    // The window thread is free meanwhile: nothing waits in its queue.
    EXPECT_FALSE(window.HandlePending());
    release = true;
    RunUntilIdle(runner, window);
    EXPECT_TRUE(doneRan);
    EXPECT_NE(workThread, self);
    EXPECT_EQ(doneThread, self);
    EXPECT_FALSE(runner.Cancelled());

    // And the next one runs.
    bool second = false;
    ASSERT_TRUE(runner.Start([&](const CancelFlag&) { second = true; }));
    RunUntilIdle(runner, window);
    EXPECT_TRUE(second);
}

// The work reaches the window's objects through Call, in order, each call
// done before the work goes on.
TEST(Runner, CallRunsOnTheWindowThreadAndWaits) {
    LocalQueue window;
    Runner runner(window);
    const auto self = std::this_thread::get_id();
    std::vector<int> order;  // touched on the window thread only
    std::vector<int> seenByWork;
    runner.Start([&](const CancelFlag&) {
        for (int i = 0; i < 3; ++i) {
            runner.Call([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), self);
                order.push_back(i);
            });
            // The call has run: what it did is visible here.
            seenByWork.push_back(static_cast<int>(order.size()));
        }
    });
    RunUntilIdle(runner, window);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seenByWork, (std::vector<int>{1, 2, 3}));

    // On the window thread itself a call runs at once.
    bool ran = false;
    runner.Call([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// A cancel reaches the work through its flag. CancelAndWait handles no
// events: it blocks until the work has ended, a Call of the work (here one
// already waiting for the window's thread, and one made afterwards) returns
// unrun, and neither done nor what waited for the runner to be idle runs, now
// or later.
TEST(Runner, CancelAndWait) {
    LocalQueue window;
    Runner runner(window);
    std::atomic<bool> waitingInCall{false};
    std::atomic<bool> ended{false};
    int calls = 0;
    bool doneRan = false, idleRan = false;
    runner.Start(
        [&](const CancelFlag& cancel) {
            runner.Call([&] { ++calls; });
            waitingInCall = true;
            runner.Call([&] { ++calls; });
            while (!cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            runner.Call([&] { ++calls; });
            ended = true;
        },
        [&] { doneRan = true; });
    runner.WhenIdle([&] { idleRan = true; });
    // The first call answered; the second left waiting for the window's thread.
    window.HandleEvents();
    while (!waitingInCall) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runner.CancelAndWait();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(runner.Busy());
    while (window.HandlePending()) {
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(doneRan);
    EXPECT_FALSE(idleRan);

    // Cancel before the work looks: it sees the flag at once. The next start clears it.
    runner.Cancel();
    bool seen = true;
    runner.Start([&](const CancelFlag& cancel) { seen = cancel; });
    RunUntilIdle(runner, window);
    EXPECT_FALSE(seen);
    EXPECT_FALSE(runner.Cancelled());
}

// What waits for the runner to be idle runs at once when it is, else right
// after the running operation's done, in order; one that starts an operation
// holds the rest until that one has ended.
TEST(Runner, WhenIdle) {
    LocalQueue window;
    Runner runner(window);
    std::vector<std::string> order;
    runner.WhenIdle([&] { order.push_back("at once"); });
    EXPECT_EQ(order, (std::vector<std::string>{"at once"}));

    runner.Start([](const CancelFlag&) {}, [&] { order.push_back("done 1"); });
    runner.WhenIdle([&] {
        order.push_back("idle 1");
        runner.Start([](const CancelFlag&) {}, [&] { order.push_back("done 2"); });
    });
    runner.WhenIdle([&] { order.push_back("idle 2"); });
    EXPECT_EQ(order.size(), 1u);
    RunUntilIdle(runner, window);
    EXPECT_EQ(order, (std::vector<std::string>{"at once", "done 1", "idle 1", "done 2", "idle 2"}));
}

// A runner that goes while its work runs cancels it and waits; the done of
// work that is gone with its owner never runs.
TEST(Runner, DestroyedWhileRunning) {
    LocalQueue window;
    std::atomic<bool> started{false}, ended{false};
    bool doneRan = false;
    {
        Runner runner(window);
        runner.Start(
            [&](const CancelFlag& cancel) {
                started = true;
                while (!cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ended = true;
            },
            [&] { doneRan = true; });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ended);
    while (window.HandlePending()) {
    }
    EXPECT_FALSE(doneRan);
}

// A window thread that drops what is posted (its window went away).
struct GoneWindow : operation::WindowThread {
    void Post(std::function<void()> fn) override { fn = nullptr; }
};

TEST(Runner, CallThatCanNoLongerRunReturns) {
    GoneWindow window;
    Runner runner(window);
    bool ran = false;
    std::thread other([&] { runner.Call([&] { ran = true; }); });
    other.join();  // would hang if the dropped call kept it waiting
    EXPECT_FALSE(ran);
}

// The work's boxes: shown by the window's box on the window thread, with its
// answer; after a cancel none is shown and each answers as closed.
TEST(WindowBox, ShowsOnTheWindowThreadUntilCancelled) {
    LocalQueue window;
    Runner runner(window);
    RecordingBox box;
    box.answer = BoxAnswer::Retry;
    WindowBox windowBox(box, runner);
    const auto self = std::this_thread::get_id();

    std::vector<BoxAnswer> answers;
    runner.Start([&](const CancelFlag&) {
        answers.push_back(
            windowBox.Show(u"first", u"t", BoxIcon::Warning, BoxButtons::RetryCancel));
        runner.Cancel();
        answers.push_back(
            windowBox.Show(u"second", u"t", BoxIcon::Warning, BoxButtons::RetryCancel));
        answers.push_back(
            windowBox.Show(u"third", u"t", BoxIcon::Error, BoxButtons::YesNoDefaultNo));
        answers.push_back(windowBox.Show(u"fourth", u"t", BoxIcon::Information, BoxButtons::Ok));
    });
    RunUntilIdle(runner, window);
    EXPECT_EQ(box.shown, std::vector<std::u16string>{u"first"});
    EXPECT_EQ(box.threads, std::vector<std::thread::id>{self});
    EXPECT_EQ(answers, (std::vector<BoxAnswer>{BoxAnswer::Retry, BoxAnswer::Cancel, BoxAnswer::No,
                                               BoxAnswer::Ok}));

    // A box that waits for the window thread when the cancel comes is not shown.
    box.shown.clear();
    BoxAnswer late = BoxAnswer::Ok;
    runner.Start([&](const CancelFlag&) {
        late = windowBox.Show(u"late", u"t", BoxIcon::Error, BoxButtons::YesNoDefaultYes);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    runner.Cancel();
    RunUntilIdle(runner, window);
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(late, BoxAnswer::No);

    // From the window thread the box is the window's own, cancel or not.
    EXPECT_EQ(windowBox.Show(u"here", u"t", BoxIcon::Information, BoxButtons::Ok),
              BoxAnswer::Retry);
    EXPECT_EQ(box.shown, std::vector<std::u16string>{u"here"});
}

}  // namespace
