// The timer and the socket watch call their events from the event loop, each as a handler that
// EventHandlerDepth counts, one inside another when a handler lets events be handled.
#include "ExtCtrls.h"
#include "UiTesting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Runs the event loop until Done, for at most Ms milliseconds; answers whether Done came.
bool RunEventsUntil(const std::function<bool()>& Done, int Ms = 2000) {
    QElapsedTimer clock;
    clock.start();
    while (!Done()) {
        if (clock.elapsed() >= Ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

struct TCounter {
    int Calls = 0;
    int Depth = -1;
    std::function<void()> Inside;
    void Count(TObject*) {
        ++Calls;
        Depth = EventHandlerDepth();
        if (Inside) Inside();
    }
};

TEST(TimerTest, TicksWhileEnabledAndNotAfter) {
    TTimer timer(nullptr);
    TCounter counter;
    timer.OnTimer = MethodOf<&TCounter::Count>(&counter);
    timer.SetInterval(10);
    EXPECT_TRUE(RunEventsUntil([&] { return counter.Calls >= 3; }));
    EXPECT_EQ(counter.Depth, 1) << "its own handler, counted";
    EXPECT_EQ(EventHandlerDepth(), 0);
    timer.SetEnabled(false);
    const int calls = counter.Calls;
    RunEventsUntil([] { return false; }, 60);
    EXPECT_EQ(counter.Calls, calls);
}

TEST(SocketWatchTest, CallsWhileThereIsSomethingToReadAndOnlyWhileEnabled) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TSocketWatch watch(nullptr);
    TCounter counter;
    watch.OnActivity = MethodOf<&TCounter::Count>(&counter);
    watch.SetSocket(fds[0]);
    RunEventsUntil([] { return false; }, 50);
    EXPECT_EQ(counter.Calls, 0) << "nothing to read";

    // Read in the handler: one call per write.
    counter.Inside = [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
    };
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(RunEventsUntil([&] { return counter.Calls == 1; }));
    RunEventsUntil([] { return false; }, 50);
    EXPECT_EQ(counter.Calls, 1);

    // Disabled, a write waits; enabled again, it is heard.
    watch.SetEnabled(false);
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    RunEventsUntil([] { return false; }, 50);
    EXPECT_EQ(counter.Calls, 1);
    watch.SetEnabled(true);
    EXPECT_TRUE(RunEventsUntil([&] { return counter.Calls == 2; }));

    // No socket, no calls.
    watch.SetSocket(-1);
    counter.Inside = nullptr;
    ASSERT_EQ(write(fds[1], "z", 1), 1);
    RunEventsUntil([] { return false; }, 50);
    EXPECT_EQ(counter.Calls, 2);
    close(fds[0]);
    close(fds[1]);
}

// A handler that lets events be handled: the timer's handler inside it runs one level deeper.
TEST(TimerTest, AHandlerInsideAnotherCountsTwo) {
    TTimer outer(nullptr), inner(nullptr);
    TCounter outerCounter, innerCounter;
    outer.SetInterval(5);
    inner.SetInterval(5);
    inner.SetEnabled(false);
    outer.OnTimer = MethodOf<&TCounter::Count>(&outerCounter);
    inner.OnTimer = MethodOf<&TCounter::Count>(&innerCounter);
    outerCounter.Inside = [&] {
        outer.SetEnabled(false);
        inner.SetEnabled(true);
        RunEventsUntil([&] { return innerCounter.Calls > 0; });
        inner.SetEnabled(false);
    };
    EXPECT_TRUE(RunEventsUntil([&] { return outerCounter.Calls > 0; }));
    EXPECT_EQ(outerCounter.Depth, 1);
    EXPECT_EQ(innerCounter.Calls, 1);
    EXPECT_EQ(innerCounter.Depth, 2);
    EXPECT_EQ(EventHandlerDepth(), 0);
}

} // namespace
