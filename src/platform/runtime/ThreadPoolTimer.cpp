/*
 * Counts a delay on the application's thread and then runs the handler on a pool thread.
 * CreateTimer() starts the counting directly or through a queued call; the counter's timeout hands
 * fire() to the pool. fire() and Cancel() both try to move the one atomic state away from Pending,
 * and whichever succeeds decides whether the handler runs.
 */
#include "platform/runtime/ThreadPoolTimer.h"

#include "platform/Logging.h"
#include "platform/runtime/ClockTimer.h"
#include "platform/runtime/TimerClock.h"

#include <QCoreApplication>
#include <QThread>

namespace pivora::platform {

// The constructor is public for make_shared, but Key is private, so outside code goes through
// CreateTimer().
ThreadPoolTimer::ThreadPoolTimer(Key, Handler handler, std::chrono::milliseconds delay)
    : handler_(std::move(handler)), delay_(delay) {}

ThreadPoolTimer::~ThreadPoolTimer() = default;

std::shared_ptr<ThreadPoolTimer> ThreadPoolTimer::CreateTimer(Handler handler,
                                                              std::chrono::milliseconds delay) {
    auto timer = std::make_shared<ThreadPoolTimer>(Key{}, std::move(handler), delay);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(lcPlatform) << "pool timer without an application, never fires";
        return timer;
    }
    if (QThread::currentThread() == app->thread()) {
        timer->startCounting(delay);
        return timer;
    }
    // The delay runs from now, not from when the application's thread gets to it.
    const auto created = std::chrono::steady_clock::now();
    QMetaObject::invokeMethod(
        app,
        [timer, created] {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - created);
            // With a delay of 500 ms and 120 ms spent in the queue, 380 ms are left; after 700 ms
            // it is 0, not negative.
            timer->startCounting(std::max(timer->delay_ - waited, std::chrono::milliseconds(0)));
        },
        Qt::QueuedConnection);
    return timer;
}

void ThreadPoolTimer::startCounting(std::chrono::milliseconds left) {
    // A cancel may come before the queued start; no counter is made then.
    if (state_ != State::Pending)
        return;
    // Owned by the application, so that none fires into a torn-down one; its connection holds
    // this timer until it has fired or been cancelled.
    auto* counter = new ClockTimer(QCoreApplication::instance());
    counter->setSingleShot(true);
    counter->setTimerType(Qt::PreciseTimer);
    counter->setInterval(left);
    QObject::connect(counter, &ClockTimer::timeout, counter, [counter, self = shared_from_this()] {
        counter->deleteLater();
        TimerClock::startOnPool([self] { self->fire(); });
    });
    counting_ = counter;
    counter->start();
}

// The state change alone stops the handler. Stopping the counter is cleanup, done on the
// application's thread because the counter lives there.
void ThreadPoolTimer::Cancel() {
    auto expected = State::Pending;
    if (!state_.compare_exchange_strong(expected, State::Cancelled))
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Holds the timer weakly, so a queued cleanup does not keep it alive. `counting_` is null if
    // counting never began or the counter is already deleted.
    auto release = [weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && self->counting_) {
            self->counting_->stop();
            self->counting_->deleteLater();
        }
    };
    if (QThread::currentThread() == app->thread())
        release();
    else
        QMetaObject::invokeMethod(app, std::move(release), Qt::QueuedConnection);
}

void ThreadPoolTimer::fire() {
    // A cancel that lands between the deadline and this pool thread starting still wins.
    auto expected = State::Pending;
    if (!state_.compare_exchange_strong(expected, State::Fired) || !handler_)
        return;
    try {
        // The state is already Fired, so Cancel() called from inside the handler does nothing.
        handler_(*this);
    } catch (const std::exception& e) {
        qCWarning(lcPlatform) << "pool timer handler threw, dropped:" << e.what();
    } catch (...) {
        qCWarning(lcPlatform) << "pool timer handler threw a non-standard exception, dropped";
    }
}

} // namespace pivora::platform
