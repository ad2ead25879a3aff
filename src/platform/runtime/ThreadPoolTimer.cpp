/*
 * Keeps pending timers in one queue ordered by deadline, on which a single thread sleeps, and
 * passes each due timer to Qt's global pool, where fire() runs its handler. The queue holds shared
 * pointers, which is what keeps a timer alive after its creator drops it. Cancel() and fire()
 * compete for the timer's atomic state, and the one that moves it out of Pending decides whether
 * the handler runs.
 */
#include "platform/runtime/ThreadPoolTimer.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace pivora::platform {

// One thread sleeps until the next deadline and hands due timers to the pool, so waiting
// timers never hold pool threads that CPU work needs.
class PoolTimerScheduler {
public:
    static PoolTimerScheduler& instance() {
        // Built first so that it is torn down after us.
        QThreadPool::globalInstance();
        static PoolTimerScheduler scheduler;
        return scheduler;
    }

    ~PoolTimerScheduler() { stop(); }

    void schedule(std::shared_ptr<ThreadPoolTimer> timer) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            stopping_ = false;
            thread_ = std::thread([this] { run(); });
            if (QCoreApplication::instance() && !postRoutineAdded_) {
                postRoutineAdded_ = true;
                // Timers must not fire into a torn-down application.
                qAddPostRoutine([] { PoolTimerScheduler::instance().stop(); });
            }
        }
        // The delay is read before the pointer is moved away. The steady clock keeps the deadline
        // in place when the system time is changed.
        auto due = std::chrono::steady_clock::now() + timer->delay_;
        queue_.emplace(due, std::move(timer));
        // The new timer may be due before the one being waited for, so the thread has to look at
        // the front again.
        wake_.notify_one();
    }

    void remove(const ThreadPoolTimer* timer) {
        std::shared_ptr<ThreadPoolTimer> released; // destroyed outside the lock
        std::lock_guard lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->second.get() == timer) {
                released = std::move(it->second);
                queue_.erase(it);
                break;
            }
        }
    }

    // Joins without the lock, because run() needs the mutex to see stopping_ and leave.
    void stop() {
        std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<ThreadPoolTimer>>
            dropped;
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            dropped.swap(queue_);
            thread = std::move(thread_);
        }
        wake_.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    PoolTimerScheduler() = default;

    // After every wait the loop starts over instead of trusting the reason it woke: a cancel, an
    // earlier timer or a spurious wake may have changed what is at the front.
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = queue_.begin();
            // A copy: a cancel may erase the entry while we wait.
            const auto due = first->first;
            if (std::chrono::steady_clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            auto timer = std::move(first->second);
            queue_.erase(first);
            lock.unlock();
            if (auto* pool = QThreadPool::globalInstance())
                pool->start([timer] { timer->fire(); });
            // If this is the last reference, the timer and whatever its handler captured are
            // destroyed here. That must happen before locking again, as a captured object's
            // destructor that cancels a timer would deadlock.
            timer.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<ThreadPoolTimer>> queue_;
    std::thread thread_;
    bool stopping_ = false;
    bool postRoutineAdded_ = false;
};

ThreadPoolTimer::ThreadPoolTimer(Key, Handler handler, std::chrono::milliseconds delay)
    : handler_(std::move(handler)), delay_(delay) {}

ThreadPoolTimer::~ThreadPoolTimer() = default;

std::shared_ptr<ThreadPoolTimer> ThreadPoolTimer::CreateTimer(Handler handler,
                                                              std::chrono::milliseconds delay) {
    // With a short delay the handler may run before the caller has received the returned pointer.
    auto timer = std::make_shared<ThreadPoolTimer>(Key{}, std::move(handler), delay);
    PoolTimerScheduler::instance().schedule(timer);
    return timer;
}

// A repeated cancel, or one after firing, does nothing. When the timer has already left the queue
// for the pool, remove() finds nothing and fire() stops at the Cancelled state.
void ThreadPoolTimer::Cancel() {
    auto expected = State::Pending;
    if (state_.compare_exchange_strong(expected, State::Cancelled))
        PoolTimerScheduler::instance().remove(this);
}

void ThreadPoolTimer::fire() {
    // A cancel that lands between the deadline and this pool thread starting still wins.
    auto expected = State::Pending;
    if (!state_.compare_exchange_strong(expected, State::Fired) || !handler_)
        return;
    try {
        handler_(*this);
    } catch (const std::exception& e) {
        qCWarning(lcPlatform) << "pool timer handler threw, dropped:" << e.what();
    } catch (...) {
        qCWarning(lcPlatform) << "pool timer handler threw a non-standard exception, dropped";
    }
}

} // namespace pivora::platform
