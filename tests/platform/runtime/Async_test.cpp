/*
 * Checks the coroutine helpers: detached tasks, lifetime tokens, and work handed to a thread pool.
 * Small coroutines suspend on a timer, a dispatcher post or a pool job, and the test body then
 * lets the UI thread's events run until a flag is set or the task is done. Completion flags of
 * detached coroutines are shared pointers passed by value, so the frame holds its own reference
 * and may outlast the code that started it. The guard tests destroy an owner while its coroutine
 * is suspended, then repeat the run with an owner that stays.
 */
#include "platform/runtime/Async.h"
#include "platform/runtime/CoreDispatcher.h"
#include "support/QtTestSupport.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>
#include <qcorotimer.h>
#include <stdexcept>
#include <string>

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using test::resultOf;
using test::runTask;
using test::spinFor;
using test::waitUntil;

QThread* uiThread() {
    return QCoreApplication::instance()->thread();
}

QCoro::Task<> setAfterSleep(std::shared_ptr<bool> done) {
    co_await QCoro::sleepFor(10ms);
    *done = true;
}

TEST(FireAndForget, TaskFinishesAfterItsStarterDroppedIt) {
    auto done = std::make_shared<bool>(false);
    [&] {
        fireAndForget(setAfterSleep(done));
    }(); // the starter returns at once
    // The timer needs the event loop to fire, and the loop has not turned since the start, so the
    // flag is still false however slow the machine is.
    EXPECT_FALSE(*done);
    EXPECT_TRUE(waitUntil([&] { return *done; }));
}

// Raises the flag before throwing, since nothing after the throw runs and the test needs a sign
// that the coroutine got past its suspension.
QCoro::Task<int> throwAfterSleep(std::shared_ptr<bool> reached) {
    co_await QCoro::sleepFor(5ms);
    *reached = true;
    throw std::runtime_error("late failure");
}

QCoro::Task<> throwAtOnce() {
    throw std::logic_error("early failure");
    // Never reached, but it makes this function a coroutine. Without it the exception would leave
    // the call itself, before fireAndForget had a task to take.
    co_return;
}

TEST(FireAndForget, TaskThatThrowsIsLoggedNotFatal) {
    auto reached = std::make_shared<bool>(false);
    fireAndForget(throwAfterSleep(reached));
    fireAndForget(throwAtOnce());
    // An int is not a std::exception, so catching that type alone would miss this one.
    fireAndForget([]() -> QCoro::Task<> {
        throw 7;
        co_return;
    });
    ASSERT_TRUE(waitUntil([&] { return *reached; }));
    spinFor(20ms); // the exception lands after the flag; the process must survive it
}

// The lambda itself is passed, not the task it returns, so fireAndForget can hold on to the
// closure. After the sleep the body reads its captures through that closure.
TEST(FireAndForget, KeepsACoroutineLambdasCapturesAlive) {
    std::string seen;
    {
        std::string text = "captured by value";
        // The lambda object is a temporary here; its captures live in it, not in the frame.
        fireAndForget([text, &seen]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(10ms);
            seen = text;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "captured by value");
}

// An owner whose coroutine outlives it; touching `this` after the owner died is a
// use-after-free that the sanitizer build reports.
class Owner : public QObject {
public:
    explicit Owner(int& touched) : touched_(touched) {}

    QCoro::Task<> work(std::shared_ptr<bool> finished) {
        // Taken before the first suspension, while the owner still exists. It lives in the frame
        // and turns null when the QObject is destroyed.
        QPointer<Owner> self(this);
        // The empty handler serves only to suspend until the UI thread works through its queue,
        // which leaves the test time to destroy the owner.
        co_await CoreDispatcher::ui().RunAsync(CoreDispatcherPriority::Low, [] {});
        if (self)
            ++self->touched_;
        *finished = true;
    }

private:
    // Refers to the test's counter, so the count can still be read after the owner is gone.
    int& touched_;
};

struct PlainOwner {
    int touched = 0;
    LifetimeGuard guard;

    QCoro::Task<> work(std::shared_ptr<bool> finished) {
        // QPointer works only for QObjects, so a plain struct takes a token from its guard, again
        // before suspending.
        auto alive = guard.token();
        co_await QCoro::sleepFor(5ms);
        if (alive)
            ++touched;
        *finished = true;
    }
};

TEST(Guard, ContinuationSkipsAQObjectOwnerThatWasDestroyed) {
    int touched = 0;
    auto finished = std::make_shared<bool>(false);
    {
        auto owner = std::make_unique<Owner>(touched);
        fireAndForget(owner->work(finished));
    }
    ASSERT_TRUE(waitUntil([&] { return *finished; }));
    EXPECT_EQ(touched, 0);

    auto kept = std::make_unique<Owner>(touched);
    *finished = false;
    fireAndForget(kept->work(finished));
    ASSERT_TRUE(waitUntil([&] { return *finished; }));
    EXPECT_EQ(touched, 1);
}

TEST(Guard, ContinuationSkipsAPlainOwnerThatWasDestroyed) {
    auto finished = std::make_shared<bool>(false);
    {
        auto owner = std::make_unique<PlainOwner>();
        fireAndForget(owner->work(finished));
    }
    ASSERT_TRUE(waitUntil([&] { return *finished; }));

    PlainOwner kept;
    *finished = false;
    fireAndForget(kept.work(finished));
    ASSERT_TRUE(waitUntil([&] { return *finished; }));
    EXPECT_EQ(kept.touched, 1);
}

TEST(Guard, TokensFollowTheirOwnGuard) {
    LifetimeToken unset;
    EXPECT_FALSE(unset.alive());

    auto guard = std::make_unique<LifetimeGuard>();
    auto token = guard->token();
    LifetimeGuard copy(*guard);
    auto copyToken = copy.token();
    EXPECT_TRUE(token.alive());

    guard->invalidate();
    EXPECT_FALSE(token.alive());
    EXPECT_TRUE(guard->token().alive()); // a fresh token after invalidate is live
    EXPECT_TRUE(copyToken.alive());      // a copy is a different owner

    auto later = guard->token();
    // Destroying the guard ends its tokens just as invalidate() does, while those of the copy live
    // on.
    guard.reset();
    EXPECT_FALSE(later.alive());
    EXPECT_TRUE(copyToken.alive());
}

QCoro::Task<std::pair<QThread*, QThread*>> computeThreads() {
    QThread* worker = co_await runOnPool([] { return QThread::currentThread(); });
    co_return std::pair{worker, QThread::currentThread()};
}

TEST(RunOnPool, RunsOnAPoolThreadAndResumesOnTheAwaiter) {
    auto task = computeThreads();
    ASSERT_TRUE(runTask(task));
    auto [worker, resumedOn] = resultOf(task);
    EXPECT_NE(worker, uiThread());
    EXPECT_EQ(resumedOn, uiThread());
}

QCoro::Task<std::unique_ptr<int>> moveOnly() {
    co_return co_await runOnPool([] { return std::make_unique<int>(42); });
}

QCoro::Task<std::string> rethrows() {
    try {
        // The handler below names the exact type, so an exception wrapped or converted on its way
        // from the pool would slip past it.
        co_await runOnPool([] { throw std::out_of_range("pool failure"); });
    } catch (const std::out_of_range& e) {
        co_return e.what();
    }
    co_return "not thrown";
}

TEST(RunOnPool, CarriesMoveOnlyResultsAndTheOriginalException) {
    auto value = moveOnly();
    ASSERT_TRUE(runTask(value));
    auto result = resultOf(value);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);

    auto failure = rethrows();
    ASSERT_TRUE(runTask(failure));
    EXPECT_EQ(resultOf(failure), "pool failure");
}

} // namespace
} // namespace pivora::platform
