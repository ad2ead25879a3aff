/*
 * Checks pool timers against real time: when they fire, on which thread, how often, and what
 * cancelling does. Handlers write their results into shared records while the test waits for a
 * count to rise, then often waits a little longer so that a wrong extra firing would show. Lower
 * bounds on time are checked but no upper ones, so a slow machine does not fail the tests.
 */
#include "platform/runtime/ThreadPoolTimer.h"
#include "support/QtTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using test::spinFor;
using test::waitUntil;

// Written by a handler on a pool thread and polled by the test, hence the atomics. Handlers hold
// it by shared_ptr, so it outlives the test's own scope if need be. A null thread and -1 mean that
// nothing has fired yet.
struct Fired {
    std::atomic<int> count{0};
    std::atomic<QThread*> thread{nullptr};
    std::atomic<qint64> afterMs{-1};
};

TEST(ThreadPoolTimer, FiresOnceOnAPoolThreadAfterTheDelayWithoutBeingKept) {
    auto fired = std::make_shared<Fired>();
    QElapsedTimer clock;
    clock.start();
    std::chrono::milliseconds seenDelay{};
    // Not stored: the timer must keep itself alive.
    ThreadPoolTimer::CreateTimer(
        [fired, &clock, &seenDelay](ThreadPoolTimer& timer) {
            seenDelay = timer.Delay();
            fired->afterMs = clock.elapsed();
            fired->thread = QThread::currentThread();
            // Raised last: the test waits on the count, so the delay, time and thread are in place
            // once it sees 1. The plain seenDelay depends on this order.
            ++fired->count;
        },
        50ms);
    ASSERT_TRUE(waitUntil([&] { return fired->count > 0; }));
    // Twice the delay again, time for a second firing to show if the timer repeated.
    spinFor(100ms);
    EXPECT_EQ(fired->count, 1);
    EXPECT_GE(fired->afterMs, 50);
    EXPECT_EQ(seenDelay, 50ms);
    EXPECT_NE(fired->thread, QCoreApplication::instance()->thread());
}

TEST(ThreadPoolTimer, CancelledBeforeFiringNeverFires) {
    auto fired = std::make_shared<Fired>();
    auto timer = ThreadPoolTimer::CreateTimer([fired](ThreadPoolTimer&) { ++fired->count; }, 30ms);
    timer->Cancel();
    timer->Cancel(); // harmless twice
    // A later timer firing proves the scheduler went past the cancelled one's deadline.
    auto later = std::make_shared<Fired>();
    // Due 50 ms after the cancelled one, so once this has fired, the 30 ms deadline is well past.
    ThreadPoolTimer::CreateTimer([later](ThreadPoolTimer&) { ++later->count; }, 80ms);
    ASSERT_TRUE(waitUntil([&] { return later->count > 0; }));
    spinFor(30ms);
    EXPECT_EQ(fired->count, 0);
}

TEST(ThreadPoolTimer, CancelFromTheHandlerOrAfterFiringIsHarmless) {
    auto fired = std::make_shared<Fired>();
    auto timer = ThreadPoolTimer::CreateTimer(
        [fired](ThreadPoolTimer& self) {
            // Cancels the timer while its own handler is running. The count is raised afterwards,
            // so it also shows that Cancel returned.
            self.Cancel();
            ++fired->count;
        },
        1ms);
    ASSERT_TRUE(waitUntil([&] { return fired->count > 0; }));
    timer->Cancel();
    spinFor(20ms);
    EXPECT_EQ(fired->count, 1);
}

TEST(ThreadPoolTimer, ManyTimersEachFireOnce) {
    constexpr int kTimers = 64;
    std::vector<std::shared_ptr<Fired>> fired;
    // The delays run 0, 7, 14, 21, 28, 35, 2 and so on, so the seventh timer is due before the
    // second. From i = 40 on they repeat, which gives some timers nearly equal deadlines.
    for (int i = 0; i < kTimers; ++i) {
        fired.push_back(std::make_shared<Fired>());
        // Deadlines out of creation order.
        ThreadPoolTimer::CreateTimer([f = fired.back()](ThreadPoolTimer&) { ++f->count; },
                                     std::chrono::milliseconds((i * 7) % 40));
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(fired.begin(), fired.end(), [](auto& f) { return f->count > 0; });
    }));
    // The longest delay is 39 ms, so this leaves room for any timer to fire a second time.
    spinFor(50ms);
    for (auto& f : fired)
        EXPECT_EQ(f->count, 1);
}

// The delay counts from the call, though the application's thread starts the count.
TEST(ThreadPoolTimer, MadeAndCancelledOffTheUiThread) {
    auto fired = std::make_shared<Fired>();
    auto cancelled = std::make_shared<Fired>();
    QElapsedTimer clock;
    clock.start();
    // The test's thread is blocked in join while both timers are made and one is cancelled. The
    // stopwatch was started before that, so the 60 ms lower bound holds.
    std::thread([&] {
        ThreadPoolTimer::CreateTimer(
            [fired, &clock](ThreadPoolTimer&) {
                fired->afterMs = clock.elapsed();
                fired->thread = QThread::currentThread();
                ++fired->count;
            },
            60ms);
        ThreadPoolTimer::CreateTimer([cancelled](ThreadPoolTimer&) { ++cancelled->count; }, 30ms)
            ->Cancel();
    }).join();
    ASSERT_TRUE(waitUntil([&] { return fired->count > 0; }));
    EXPECT_GE(fired->afterMs, 60);
    EXPECT_NE(fired->thread, QCoreApplication::instance()->thread());
    // Its 30 ms deadline lies before the 60 ms firing just waited for.
    EXPECT_EQ(cancelled->count, 0);
}

TEST(ThreadPoolTimer, ThrowingHandlerDoesNotTakeDownTheScheduler) {
    // Throws well before the second timer is due, so that one fires only if the scheduler survived
    // the exception.
    ThreadPoolTimer::CreateTimer([](ThreadPoolTimer&) { throw std::runtime_error("boom"); }, 1ms);
    auto fired = std::make_shared<Fired>();
    ThreadPoolTimer::CreateTimer([fired](ThreadPoolTimer&) { ++fired->count; }, 20ms);
    EXPECT_TRUE(waitUntil([&] { return fired->count > 0; }));
}

} // namespace
} // namespace pivora::platform
