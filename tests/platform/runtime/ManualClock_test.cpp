/*
 * Drives timers with a clock the test moves by hand, so that order and due times can be checked
 * exactly instead of by sleeping. The tests build a ManualClock before the timers that are to
 * follow it, and no timer is handed the clock. Advancing it runs what falls due, and the handlers
 * record that for the checks which follow. The last test builds no clock and shows that timers
 * then count real time.
 */
#include "platform/runtime/ClockTimer.h"
#include "platform/runtime/DispatcherTimer.h"
#include "platform/runtime/ThreadPoolTimer.h"
#include "platform/runtime/TimerClock.h"
#include "support/ManualClock.h"
#include "support/QtTestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;
using test::waitUntil;

// What fired, in order, and on which thread.
struct Log {
    // Handlers run on the application's thread and on pool threads. One lock covers both vectors,
    // so index i in names and in threads describes the same firing.
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<QThread*> threads;
    void add(std::string name) {
        std::lock_guard lock(mutex);
        names.push_back(std::move(name));
        threads.push_back(QThread::currentThread());
    }
};

QThread* uiThread() {
    return QCoreApplication::instance()->thread();
}

TEST(ManualClock, FiresWhatFallsDueInOrderOnTheThreadsTheTimersRunOn) {
    ManualClock clock;
    Log log;
    ClockTimer::singleShot(300ms, QCoreApplication::instance(), [&] { log.add("ui 300"); });
    auto pool = ThreadPoolTimer::CreateTimer([&](ThreadPoolTimer&) { log.add("pool 200"); }, 200ms);
    DispatcherTimer ticks;
    ticks.setInterval(120ms);
    QObject::connect(&ticks, &DispatcherTimer::Tick, [&] { log.add("tick"); });
    ticks.Start();
    // The 300 ms shot, the pool timer and the repeating tick. A repeating timer counts as one
    // entry, not one per tick.
    EXPECT_EQ(clock.pending(), 3);

    // A timer a handler starts falls due within the same advance when its time comes.
    ClockTimer::singleShot(50ms, QCoreApplication::instance(), [&] {
        log.add("ui 50");
        ClockTimer::singleShot(100ms, QCoreApplication::instance(), [&] { log.add("ui 150"); });
    });

    // Due within 299 ms: 50, 120 (tick), 150 (started at 50, plus 100), 200 (pool) and 240 (second
    // tick). The 300 ms shot is left one millisecond short, and the third tick would come at 360.
    clock.advance(299ms);
    EXPECT_EQ(log.names, (std::vector<std::string>{"ui 50", "tick", "ui 150", "pool 200", "tick"}));
    clock.advance(1ms);
    EXPECT_EQ(log.names.back(), "ui 300");
    EXPECT_EQ(clock.now(), 300ms);
    // Compares two truths: a handler ran on the application's thread exactly when it is not the
    // pool one.
    for (size_t i = 0; i < log.names.size(); ++i)
        EXPECT_EQ(log.threads[i] == uiThread(), log.names[i] != "pool 200") << log.names[i];

    // The single shots have fired by now, so the repeating timer is the last entry and stopping it
    // empties the clock.
    ticks.Stop();
    EXPECT_EQ(clock.pending(), 0);
    const size_t before = log.names.size();
    clock.advance(1s);
    EXPECT_EQ(log.names.size(), before);
}

TEST(ManualClock, StandsStillUntilAdvancedOrRunning) {
    ManualClock clock;
    bool fired = false;
    auto pool = ThreadPoolTimer::CreateTimer([&](ThreadPoolTimer&) { fired = true; }, 20ms);
    // Three times the delay in real time, enough for a timer on the real clock to have fired.
    test::spinFor(60ms);
    EXPECT_FALSE(fired) << "real time does not pass on a standing clock";
    EXPECT_EQ(clock.now(), 0ms);

    clock.setRunning(true);
    EXPECT_TRUE(waitUntil([&] { return fired; }));
    EXPECT_GE(clock.now(), 20ms);
}

TEST(ManualClock, StoppedRestartedAndCancelledTimersKeepTheirSemantics) {
    ManualClock clock;
    ClockTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(100ms);
    int timeouts = 0;
    QObject::connect(&timer, &ClockTimer::timeout, [&] { ++timeouts; });
    timer.start();
    // Due at 100 at first. The restart at 60 moves that to 160, so nothing fires at 120, and the
    // last 40 ms reach it.
    clock.advance(60ms);
    timer.start(); // restarts the interval
    clock.advance(60ms);
    EXPECT_EQ(timeouts, 0);
    EXPECT_TRUE(timer.isActive());
    clock.advance(40ms);
    EXPECT_EQ(timeouts, 1);
    EXPECT_FALSE(timer.isActive()) << "a single shot is over once fired";

    timer.start();
    // The restart at 160 made it due at 260. The shorter interval brings that to 170, which the
    // next advance just reaches.
    timer.setInterval(10ms); // takes effect at once
    clock.advance(10ms);
    EXPECT_EQ(timeouts, 2);

    std::atomic<int> poolFired{0};
    auto cancelled = ThreadPoolTimer::CreateTimer([&](ThreadPoolTimer&) { ++poolFired; }, 10ms);
    // From another thread: the cancel reaches the clock through the application's thread.
    std::thread([&] { cancelled->Cancel(); }).join();
    // The join above ensures that Cancel has returned before the clock passes the 10 ms deadline.
    clock.advance(20ms);
    EXPECT_EQ(poolFired, 0);
    EXPECT_TRUE(waitUntil([&] { return clock.pending() == 0; }));
}

// A context that goes first takes its single shot with it.
TEST(ManualClock, ASingleShotDiesWithItsContext) {
    ManualClock clock;
    bool fired = false;
    auto* context = new QObject;
    ClockTimer::singleShot(10ms, context, [&] { fired = true; });
    // Deleted before the clock moves, so the shot is still pending when its context goes.
    delete context;
    clock.advance(20ms);
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock.pending(), 0);
}

TEST(ManualClock, TimersStartedWithoutOneCountRealTime) {
    bool fired = false;
    ClockTimer::singleShot(10ms, QCoreApplication::instance(), [&] { fired = true; });
    EXPECT_EQ(TimerClock::installed(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return fired; }));
}

} // namespace
} // namespace pivora::platform
