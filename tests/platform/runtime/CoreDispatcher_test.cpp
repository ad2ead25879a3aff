#include "platform/runtime/CoreDispatcher.h"
#include "support/QtTestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using P = CoreDispatcherPriority;
using test::runOnPoolThread;
using test::runTask;
using test::spinFor;
using test::waitUntil;

CoreDispatcher& ui() {
    return CoreDispatcher::ui();
}

// One posting sequence; a handler is identified by its index in the sequence, and that index is
// what the test records when it runs.
struct OrderCase {
    const char* name;
    std::vector<P> posted;
    bool fromPoolThread;
};

class DispatcherOrder : public ::testing::TestWithParam<OrderCase> {};

// Posts every handler before the UI thread gets a chance to run any, then checks the run order
// is the posting order sorted by priority, stable within a priority.
TEST_P(DispatcherOrder, RunsByPriorityThenFifo) {
    // For the Interleaved case the High posts are 2 and 4, the Normal ones 0 and 5, the Low ones 1
    // and 3, so the expected run order is 2, 4, 0, 5, 1, 3.
    const auto& c = GetParam();
    std::vector<int> ran;
    auto postAll = [&] {
        for (int i = 0; i < static_cast<int>(c.posted.size()); ++i) {
            auto handler = [&ran, i] {
                ran.push_back(i);
            };
            // Both entry points share one queue.
            if (i % 2 == 0)
                ui().post(c.posted[i], handler);
            else
                ui().RunAsync(c.posted[i], handler);
        }
    };
    // Also proves RunAsync never blocks a poster without an event loop: if it did, this
    // would deadlock with the UI thread waiting below.
    if (c.fromPoolThread)
        std::async(std::launch::async, postAll).get(); // the UI thread runs nothing meanwhile
    else
        postAll();
    ASSERT_TRUE(waitUntil([&] { return ran.size() == c.posted.size(); }));

    std::vector<int> expected(c.posted.size());
    for (int i = 0; i < static_cast<int>(expected.size()); ++i)
        expected[i] = i;
    // Sorting in descending order relies on the enum values rising from Low to High. The sort must
    // be stable, as it is what keeps equal priorities in posting order.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return c.posted[a] > c.posted[b]; });
    EXPECT_EQ(ran, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Mixed, DispatcherOrder,
    ::testing::Values(
        OrderCase{"LowNormalHigh", {P::Low, P::Normal, P::High}, false},
        OrderCase{"Interleaved", {P::Normal, P::Low, P::High, P::Low, P::High, P::Normal}, false},
        OrderCase{"OnePriorityIsFifo", {P::Low, P::Low, P::Low, P::Low}, false},
        OrderCase{"FromAnotherThread", {P::Low, P::High, P::Normal, P::High, P::Low}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreDispatcher, HasThreadAccessOnlyOnTheUiThread) {
    EXPECT_TRUE(ui().HasThreadAccess());

    // Starts at -1, so a 0 can only come from the call on the pool thread.
    std::atomic<int> poolAccess{-1};
    ASSERT_TRUE(runOnPoolThread([&] { poolAccess = ui().HasThreadAccess(); }));
    EXPECT_EQ(poolAccess, 0);

    // Starts as true, so only a real answer from the other thread can make the check pass.
    bool plainThreadAccess = true;
    std::thread([&] { plainThreadAccess = ui().HasThreadAccess(); }).join();
    EXPECT_FALSE(plainThreadAccess);
}

QCoro::Task<> awaitFromUi(bool& handlerRan, bool& sawHandlerRun, bool& resumedOnUi) {
    co_await ui().RunAsync(P::Normal, [&] { handlerRan = true; });
    sawHandlerRun = handlerRan;
    resumedOnUi = QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(CoreDispatcher, RunAsyncAwaitedOnUiCompletesAfterTheHandler) {
    bool handlerRan = false, sawHandlerRun = false, resumedOnUi = false;
    // The coroutine starts at the call and runs up to its first suspension, so its handler is
    // already queued when this line returns.
    auto task = awaitFromUi(handlerRan, sawHandlerRun, resumedOnUi);
    // Posted, not run inline, even though the caller is the UI thread.
    EXPECT_FALSE(handlerRan);
    EXPECT_FALSE(task.isReady());
    ASSERT_TRUE(runTask(task));
    EXPECT_TRUE(sawHandlerRun);
    EXPECT_TRUE(resumedOnUi);
}

// Returns the reference count seen right after the resume. The handler is moved into RunAsync, so
// this frame keeps no captured reference of its own besides the parameter.
QCoro::Task<long> awaitOwningHandler(std::shared_ptr<int> owned) {
    // Named first: GCC 12 destroys a capturing lambda written inside a co_await twice.
    auto handler = [owned, text = std::string(64, 'x')] {
        ++*owned;
    };
    co_await ui().RunAsync(P::Normal, std::move(handler));
    co_return owned.use_count();
}

TEST(CoreDispatcher, HandlerCapturesAreReleasedOnceTheHandlerRan) {
    auto owned = std::make_shared<int>(0);
    auto task = awaitOwningHandler(owned);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(*owned, 1);
    // The dispatcher let go of its copy before resuming: left are ours and the parameter.
    EXPECT_EQ(test::resultOf(task), 2);
    // Replacing the task destroys the finished coroutine's frame and with it the parameter's
    // reference, which takes the count from 2 to 1.
    task = QCoro::Task<long>();
    EXPECT_EQ(owned.use_count(), 1);
}

TEST(CoreDispatcher, RunAsyncPostsAtCallTimeAndRunsWhenDropped) {
    bool ran = false;
    {
        // The returned task is destroyed at the end of the block without being awaited, before the
        // UI thread could run the handler.
        auto dropped = ui().RunAsync(P::Low, [&] { ran = true; });
    }
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}

TEST(CoreDispatcher, RunAsyncTaskWaitsForItsOwnHandlerNotTheQueue) {
    std::vector<int> ran;
    // The Low handler is queued first but the High one overtakes it. Finishing the Low task
    // therefore implies that both ran, giving 0 then 1.
    auto low = ui().RunAsync(P::Low, [&] { ran.push_back(1); });
    ui().post(P::High, [&] { ran.push_back(0); });
    ASSERT_TRUE(runTask(low));
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

QCoro::Task<> awaitOffUi(std::atomic<QThread*>& startedOn, std::atomic<QThread*>& resumedOn,
                         bool& handlerRan, std::atomic<bool>& sawHandlerRun) {
    startedOn = QThread::currentThread();
    co_await ui().RunAsync(P::High, [&] { handlerRan = true; });
    // Stored before resumedOn, because the tests poll resumedOn and read this flag as soon as that
    // is set.
    sawHandlerRun = handlerRan;
    resumedOn = QThread::currentThread();
}

TEST(CoreDispatcher, RunAsyncAwaitedOnAPoolThreadResumesOnThePool) {
    std::atomic<QThread*> startedOn{nullptr}, resumedOn{nullptr};
    bool handlerRan = false;
    std::atomic<bool> sawHandlerRun{false};
    // Kept outside the pool lambda, so the coroutine's frame survives after the pool thread has
    // returned from it.
    std::optional<QCoro::Task<>> task;
    // The poster must not block: a pool thread drops these tasks as fire-and-forget posts.
    ASSERT_TRUE(runOnPoolThread(
        [&] { task.emplace(awaitOffUi(startedOn, resumedOn, handlerRan, sawHandlerRun)); }));
    ASSERT_TRUE(waitUntil([&] { return resumedOn != nullptr; }));
    EXPECT_NE(startedOn, QCoreApplication::instance()->thread());
    EXPECT_NE(resumedOn, QCoreApplication::instance()->thread());
    EXPECT_TRUE(sawHandlerRun);
}

TEST(CoreDispatcher, RunAsyncAwaitedOnAnEventLoopThreadResumesThere) {
    QThread worker;
    worker.start();
    // Lives on the worker thread, so calls invoked through it are queued to that thread's event
    // loop. It has no parent because moveToThread refuses objects that have one.
    auto* context = new QObject;
    context->moveToThread(&worker);

    std::atomic<QThread*> startedOn{nullptr}, resumedOn{nullptr};
    bool handlerRan = false;
    std::atomic<bool> sawHandlerRun{false};
    std::atomic<bool> started{false};
    std::optional<QCoro::Task<>> task;
    QMetaObject::invokeMethod(context, [&] {
        task.emplace(awaitOffUi(startedOn, resumedOn, handlerRan, sawHandlerRun));
        started = true;
    });
    // Only stored here and asserted after the cleanup: an early return would destroy a QThread
    // that is still running, which Qt treats as fatal.
    const bool resumed = waitUntil([&] { return started && resumedOn != nullptr; });
    // Destroys the coroutine's frame on the thread that runs it, and blocks until that is done, so
    // the worker's loop must still be running at this point.
    QMetaObject::invokeMethod(
        context, [&] { task.reset(); }, Qt::BlockingQueuedConnection);
    context->deleteLater();
    worker.quit();
    worker.wait();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(startedOn, &worker);
    EXPECT_EQ(resumedOn, &worker);
    EXPECT_TRUE(sawHandlerRun);
}

TEST(CoreDispatcher, RunAndWaitBlocksAPoolThreadUntilTheHandlerReturned) {
    QThread* handlerThread = nullptr;
    bool sawHandlerRun = false;
    bool waited = false;
    ASSERT_TRUE(runOnPoolThread([&] {
        bool ran = false;
        waited = ui().runAndWait(P::Normal, [&] {
            handlerThread = QThread::currentThread();
            QThread::msleep(20); // a slow handler: the wait must cover it
            ran = true;
        });
        sawHandlerRun = ran;
    }));
    EXPECT_EQ(handlerThread, QCoreApplication::instance()->thread());
    EXPECT_TRUE(sawHandlerRun);
    EXPECT_TRUE(waited);
}

// As an owner's end does: the UI thread stops the wait and then waits for the waiting thread,
// without turning its loop. The handler runs later all the same.
TEST(CoreDispatcher, AStopEndsARunAndWaitThatTheUiThreadCannotServe) {
    std::stop_source stop;
    bool ran = false;
    auto waiter = std::async(std::launch::async, [&] {
        auto handler = [&] {
            ran = true;
        };
        return ui().runAndWait(P::High, handler, stop.get_token());
    });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout) << "waits for the UI thread";
    stop.request_stop();
    const bool ended = waiter.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still waiting after the stop";
    if (!ended)
        spinFor(100ms); // lets the handler release it
    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}

// Only the UI thread can run queued handlers, so waiting there for a queued one would never end.
// The flag is checked without turning the event loop in between.
TEST(CoreDispatcher, RunAndWaitOnTheUiThreadRunsInline) {
    bool ran = false;
    ui().runAndWait(P::Low, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(CoreDispatcher, ThrowingHandlerIsDroppedAndTheLoopGoesOn) {
    bool after = false;
    ui().post(P::High, [] { throw std::runtime_error("boom"); });
    // Throws an int, so catching std::exception alone would not be enough to keep the loop going.
    auto task = ui().RunAsync(P::Normal, [] { throw 42; });
    ui().post(P::Low, [&] { after = true; });
    ASSERT_TRUE(runTask(task)); // completes although its handler threw
    EXPECT_NO_THROW(test::resultOf(task));
    EXPECT_TRUE(waitUntil([&] { return after; }));

    bool waited = false;
    ASSERT_TRUE(runOnPoolThread([&] {
        // The exception must not reach the caller either: if it left runAndWait, the next line
        // would be skipped and waited would stay false.
        ui().runAndWait(P::Normal, [] { throw std::logic_error("boom"); });
        waited = true;
    }));
    EXPECT_TRUE(waited);
}

} // namespace
} // namespace pivora::platform
