/*
 * Keeps simulated time and an ordered queue of armed timers, and fires them as time is moved on.
 * Two maps mirror each other under one mutex: `queue_` sorts by due time and then arming order,
 * `keys_` finds a timer's place in it. advance() and the wake timer both go through fireDue(),
 * which steps time to each due moment before firing. Work sent through startOnPool() is counted,
 * so the clock can wait for it.
 */
#include "platform/runtime/ManualClock.h"

#include "platform/Logging.h"
#include "platform/runtime/ClockTimer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <condition_variable>

namespace pivora::platform {

namespace {
std::atomic<ManualClock*> current{nullptr};
}

// Outlives the clock: pool work started under it may end after it.
struct ManualClock::PoolWork {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
};

ManualClock::ManualClock() : poolWork_(std::make_shared<PoolWork>()), wake_(new QTimer) {
    wake_->setSingleShot(true);
    wake_->setTimerType(Qt::PreciseTimer);
    QObject::connect(wake_.get(), &QTimer::timeout, [this] {
        fireDue(now());
        rearmWake();
    });
    ManualClock* none = nullptr;
    if (!current.compare_exchange_strong(none, this))
        qFatal("one manual clock at a time");
}

ManualClock::~ManualClock() {
    // Uninstalled before the wait, so work started from now on goes to the pool uncounted and
    // cannot prolong it.
    current = nullptr;
    waitForPoolWork();
    std::lock_guard lock(mutex_);
    queue_.clear();
    keys_.clear();
}

ManualClock* ManualClock::installed() {
    return current.load();
}

// The caller holds `mutex_`. With an offset of 200 ms and the clock running for 50 ms, the result
// is 250 ms; standing still it is 200 ms.
ManualClock::Nanos ManualClock::nowLocked() const {
    if (!running_)
        return offset_;
    return offset_ + (std::chrono::steady_clock::now() - runningSince_);
}

std::chrono::milliseconds ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(nowLocked());
}

int ManualClock::pending() const {
    std::lock_guard lock(mutex_);
    return int(queue_.size());
}

void ManualClock::setRunning(bool running) {
    {
        std::lock_guard lock(mutex_);
        if (running == running_)
            return;
        // Folds the time passed so far into the offset while `running_` still has its old value;
        // flipping the flag first would lose or invent a stretch of real time.
        offset_ = nowLocked();
        running_ = running;
        runningSince_ = std::chrono::steady_clock::now();
    }
    rearmWake();
}

// From 0, with a 30 ms repeating timer, advance(100) fires at 30, 60 and 90, queues the next for
// 120, then moves time the last 10 ms to 100.
void ManualClock::advance(std::chrono::milliseconds by) {
    if (firing_) {
        qCWarning(lcPlatform) << "manual clock advanced from one of its own timers, ignored";
        return;
    }
    Nanos until;
    {
        std::lock_guard lock(mutex_);
        until = nowLocked() + by;
    }
    fireDue(until);
    {
        std::lock_guard lock(mutex_);
        if (const Nanos now = nowLocked(); now < until)
            offset_ += until - now;
    }
    rearmWake();
}

// Fires in due order up to and including `until`. The queue is read afresh on each turn, so a
// timer that a handler arms within the span fires in this same pass, and one it stops does not.
void ManualClock::fireDue(Nanos until) {
    // A timer's handler that turns the event loop must not fire the rest out of order.
    if (firing_)
        return;
    firing_ = true;
    for (;;) {
        std::unique_lock lock(mutex_);
        const auto first = queue_.begin();
        if (first == queue_.end() || first->first.due > until)
            break;
        const Key key = first->first;
        const Entry entry = first->second;
        queue_.erase(first);
        keys_.erase(entry.timer);
        // Time is only moved forward: on a running clock it may already be past the due moment.
        if (const Nanos now = nowLocked(); now < key.due)
            offset_ += key.due - now;
        if (entry.repeating) {
            // Counted from the due time, not from now, so late firing does not add drift. The 1 ms
            // minimum lets a zero-interval timer move past `until`; without it this loop would not
            // end. The new order number places it behind timers already due at the same moment.
            const Key next{key.due + std::max<Nanos>(entry.interval, std::chrono::milliseconds(1)),
                           ++order_};
            queue_.emplace(next, entry);
            keys_.emplace(entry.timer, next);
        }
        ClockTimer* timer = entry.timer;
        if (timer->thread() != QThread::currentThread()) {
            // Posted under the lock: the timer cannot go before the call is queued for it, and
            // the queued call goes with it.
            QMetaObject::invokeMethod(
                timer, [timer, arming = entry.arming] { timer->fireFromClock(arming); },
                Qt::QueuedConnection);
            continue;
        }
        // The handler may start or stop timers, which takes `mutex_` again, and std::mutex is not
        // recursive.
        lock.unlock();
        timer->fireFromClock(entry.arming);
        waitForPoolWork();
    }
    firing_ = false;
}

// Waits in slices of about 1 ms and turns the event loop between them, with the lock released so
// that work can end or new work be counted. Gives up after ten seconds rather than hang.
void ManualClock::waitForPoolWork() {
    QDeadlineTimer deadline(std::chrono::seconds(10));
    std::unique_lock lock(poolWork_->mutex);
    while (poolWork_->running > 0) {
        if (deadline.hasExpired()) {
            qCWarning(lcPlatform) << "manual clock gave up waiting for its pool work";
            return;
        }
        poolWork_->done.wait_for(lock, std::chrono::milliseconds(1));
        // The work may be waiting for this thread.
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        lock.lock();
    }
}

void ManualClock::startOnPool(std::function<void()> work) {
    auto* clock = installed();
    if (!clock) {
        QThreadPool::globalInstance()->start(std::move(work));
        return;
    }
    auto counted = clock->poolWork_;
    {
        std::lock_guard lock(counted->mutex);
        // Counted before the pool gets the work, so a waiter cannot see zero while it is still
        // queued.
        ++counted->running;
    }
    QThreadPool::globalInstance()->start([work = std::move(work), counted] {
        work();
        std::lock_guard lock(counted->mutex);
        --counted->running;
        counted->done.notify_all();
    });
}

void ManualClock::arm(ClockTimer* timer, std::uint64_t arming, Nanos interval, bool repeating) {
    {
        std::lock_guard lock(mutex_);
        // A timer has at most one place in the queue, so restarting it replaces the old one.
        if (auto old = keys_.find(timer); old != keys_.end()) {
            queue_.erase(old->second);
            keys_.erase(old);
        }
        const Key key{nowLocked() + interval, ++order_};
        queue_.emplace(key, Entry{timer, arming, interval, repeating});
        keys_.emplace(timer, key);
        if (!running_)
            return;
    }
    // A QTimer may only be started from its own thread. With `wake_` as context, a queued call is
    // discarded if the clock goes first.
    if (QThread::currentThread() == wake_->thread())
        rearmWake();
    else
        QMetaObject::invokeMethod(
            wake_.get(), [this] { rearmWake(); }, Qt::QueuedConnection);
}

// The wake timer is left alone; a wake that finds nothing due just rearms.
void ManualClock::disarm(const ClockTimer* timer) {
    std::lock_guard lock(mutex_);
    if (auto found = keys_.find(timer); found != keys_.end()) {
        queue_.erase(found->second);
        keys_.erase(found);
    }
}

bool ManualClock::armed(const ClockTimer* timer) const {
    std::lock_guard lock(mutex_);
    return keys_.count(timer) > 0;
}

void ManualClock::rearmWake() {
    if (firing_)
        return; // the pass under way rearms when it ends
    std::unique_lock lock(mutex_);
    if (!running_ || queue_.empty()) {
        lock.unlock();
        wake_->stop();
        return;
    }
    // An overdue timer would give a negative wait, so it becomes 0, which fires on the next turn
    // of the loop. The wait is rounded up below, 2.3 ms to 3 ms, since rounding down would wake
    // too early.
    const Nanos wait = std::max<Nanos>(queue_.begin()->first.due - nowLocked(), Nanos(0));
    lock.unlock();
    wake_->start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

} // namespace pivora::platform
