/*
 * Checks a repeating timer that is driven by the test thread's event loop. Each test connects a
 * lambda to Tick, calls Start, and then waits through the shared helpers until enough ticks or
 * time have passed. The lambdas change plain locals without locks, which fits only because Tick is
 * expected on the UI thread; the first test verifies that.
 */
#include "platform/runtime/DispatcherTimer.h"
#include "support/QtTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using test::spinFor;
using test::waitUntil;

TEST(DispatcherTimer, TicksOnTheUiThreadUntilStopped) {
    DispatcherTimer timer;
    timer.setInterval(10ms);
    EXPECT_EQ(timer.Interval(), 10ms);
    EXPECT_FALSE(timer.IsEnabled());

    int ticks = 0;
    bool offUi = false;
    // With no context object the lambda runs directly in whichever thread emits Tick, so
    // currentThread() reveals the emitting thread.
    QObject::connect(&timer, &DispatcherTimer::Tick, [&] {
        ++ticks;
        offUi |= QThread::currentThread() != QCoreApplication::instance()->thread();
    });
    timer.Start();
    EXPECT_TRUE(timer.IsEnabled());
    ASSERT_TRUE(waitUntil([&] { return ticks >= 3; }));
    EXPECT_FALSE(offUi);

    timer.Stop();
    EXPECT_FALSE(timer.IsEnabled());
    const int atStop = ticks;
    spinFor(50ms);
    EXPECT_EQ(ticks, atStop);

    timer.Start(); // a stopped timer starts again
    EXPECT_TRUE(waitUntil([&] { return ticks > atStop; }));
}

TEST(DispatcherTimer, StartWhileRunningRestartsTheInterval) {
    DispatcherTimer timer;
    timer.setInterval(200ms);
    QElapsedTimer sinceRestart;
    // -1 means no tick yet, so later ticks cannot overwrite the first reading.
    qint64 firstTickAt = -1;
    QObject::connect(&timer, &DispatcherTimer::Tick, [&] {
        if (firstTickAt < 0)
            firstTickAt = sinceRestart.elapsed();
    });
    timer.Start();
    spinFor(120ms);
    // The clock starts together with the second Start, so the reading excludes the 120 ms already
    // spent.
    sinceRestart.start();
    timer.Start();
    ASSERT_TRUE(waitUntil([&] { return firstTickAt >= 0; }));
    // Without the restart the first tick would come about 80 ms after it.
    EXPECT_GE(firstTickAt, 190);
}

TEST(DispatcherTimer, StopFromItsOwnTickEndsTheTicks) {
    DispatcherTimer timer;
    timer.setInterval(1ms);
    int ticks = 0;
    QObject::connect(&timer, &DispatcherTimer::Tick, [&] {
        ++ticks;
        timer.Stop();
    });
    timer.Start();
    ASSERT_TRUE(waitUntil([&] { return ticks > 0; }));
    // Leaves room for many more 1 ms ticks, so a Stop that came too late would raise the count.
    spinFor(30ms);
    EXPECT_EQ(ticks, 1);
}

} // namespace
} // namespace pivora::platform
