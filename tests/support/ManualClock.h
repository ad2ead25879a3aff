// A timer clock for tests: while one exists, every ClockTimer started counts on it instead of
// real time. Time stands still until advance() moves it on, or also runs as real time does once
// setRunning(true) says so. Made, advanced and destroyed on the UI thread, one at a time; timers
// still waiting when it goes never fire.
#pragma once

#include "platform/runtime/ClockTimer.h"
#include "platform/runtime/TimerClock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>

namespace pivora::test {

class ManualClock final : public platform::TimerClock {
public:
    ManualClock() : poolWork_(std::make_shared<PoolWork>()), wake_(new QTimer) {
        wake_->setSingleShot(true);
        wake_->setTimerType(Qt::PreciseTimer);
        QObject::connect(wake_.get(), &QTimer::timeout, [this] {
            fireDue(nowLocked());
            rearmWake();
        });
        install();
    }

    ~ManualClock() override {
        uninstall();
        waitForPoolWork();
        std::lock_guard lock(mutex_);
        queue_.clear();
        keys_.clear();
    }

    // Moves time on by `by`, firing what falls due, earliest first (a repeating timer as often
    // as it falls due), each on its own timer's thread; what a timer hands to the pool has
    // finished before the next one fires.
    void advance(std::chrono::milliseconds by) {
        if (firing_) {
            ADD_FAILURE() << "the clock was advanced from one of its own timers";
            return;
        }
        const Nanos until = nowLocked() + by;
        fireDue(until);
        {
            std::lock_guard lock(mutex_);
            if (const Nanos now = nowUnlocked(); now < until)
                offset_ += until - now;
        }
        rearmWake();
    }

    // Whether real time passes on this clock as well.
    void setRunning(bool running) {
        {
            std::lock_guard lock(mutex_);
            if (running == running_)
                return;
            offset_ = nowUnlocked();
            running_ = running;
            runningSince_ = std::chrono::steady_clock::now();
        }
        rearmWake();
    }

    // Time on this clock since it was made.
    std::chrono::milliseconds now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(nowLocked());
    }

    // Timers started and not yet fired or stopped.
    int pending() const {
        std::lock_guard lock(mutex_);
        return int(queue_.size());
    }

private:
    using Nanos = std::chrono::nanoseconds;
    struct Key {
        Nanos due;
        std::uint64_t order;
        bool operator<(const Key& other) const {
            return due != other.due ? due < other.due : order < other.order;
        }
    };
    struct Entry {
        platform::ClockTimer* timer;
        std::uint64_t arming;
        Nanos interval;
        bool repeating;
    };
    // Outlives the clock: pool work started under it may end after it.
    struct PoolWork {
        std::mutex mutex;
        std::condition_variable done;
        int running = 0;
    };

    Nanos nowUnlocked() const {
        if (!running_)
            return offset_;
        return offset_ + (std::chrono::steady_clock::now() - runningSince_);
    }
    Nanos nowLocked() const {
        std::lock_guard lock(mutex_);
        return nowUnlocked();
    }

    void fireDue(Nanos until) {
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
            if (const Nanos now = nowUnlocked(); now < key.due)
                offset_ += key.due - now;
            if (entry.repeating) {
                const Key next{key.due +
                                   std::max<Nanos>(entry.interval, std::chrono::milliseconds(1)),
                               ++order_};
                queue_.emplace(next, entry);
                keys_.emplace(entry.timer, next);
            }
            platform::ClockTimer* timer = entry.timer;
            if (timer->thread() != QThread::currentThread()) {
                // Posted under the lock: the timer cannot go before the call is queued for it,
                // and the queued call goes with it.
                QMetaObject::invokeMethod(
                    timer, [timer, arming = entry.arming] { fire(timer, arming); },
                    Qt::QueuedConnection);
                continue;
            }
            lock.unlock();
            fire(timer, entry.arming);
            waitForPoolWork();
        }
        firing_ = false;
    }

    void waitForPoolWork() {
        QDeadlineTimer deadline(std::chrono::seconds(10));
        std::unique_lock lock(poolWork_->mutex);
        while (poolWork_->running > 0) {
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "a pool timer's handler did not finish in time";
                return;
            }
            poolWork_->done.wait_for(lock, std::chrono::milliseconds(1));
            // The work may be waiting for this thread.
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            lock.lock();
        }
    }

    void rearmWake() {
        if (firing_)
            return; // the pass under way rearms when it ends
        std::unique_lock lock(mutex_);
        if (!running_ || queue_.empty()) {
            lock.unlock();
            wake_->stop();
            return;
        }
        const Nanos wait = std::max<Nanos>(queue_.begin()->first.due - nowUnlocked(), Nanos(0));
        lock.unlock();
        wake_->start(std::chrono::ceil<std::chrono::milliseconds>(wait));
    }

    void arm(platform::ClockTimer* timer, std::uint64_t arming, Nanos interval,
             bool repeating) override {
        {
            std::lock_guard lock(mutex_);
            if (auto old = keys_.find(timer); old != keys_.end()) {
                queue_.erase(old->second);
                keys_.erase(old);
            }
            const Key key{nowUnlocked() + interval, ++order_};
            queue_.emplace(key, Entry{timer, arming, interval, repeating});
            keys_.emplace(timer, key);
            if (!running_)
                return;
        }
        if (QThread::currentThread() == wake_->thread())
            rearmWake();
        else
            QMetaObject::invokeMethod(
                wake_.get(), [this] { rearmWake(); }, Qt::QueuedConnection);
    }

    void disarm(const platform::ClockTimer* timer) override {
        std::lock_guard lock(mutex_);
        if (auto found = keys_.find(timer); found != keys_.end()) {
            queue_.erase(found->second);
            keys_.erase(found);
        }
    }

    bool armed(const platform::ClockTimer* timer) const override {
        std::lock_guard lock(mutex_);
        return keys_.count(timer) > 0;
    }

    void runOnPool(std::function<void()> work) override {
        auto counted = poolWork_;
        {
            std::lock_guard lock(counted->mutex);
            ++counted->running;
        }
        QThreadPool::globalInstance()->start([work = std::move(work), counted] {
            work();
            std::lock_guard lock(counted->mutex);
            --counted->running;
            counted->done.notify_all();
        });
    }

    mutable std::mutex mutex_;
    std::map<Key, Entry> queue_;
    std::map<const platform::ClockTimer*, Key> keys_;
    std::uint64_t order_ = 0;
    Nanos offset_{0};
    bool running_ = false;
    std::chrono::steady_clock::time_point runningSince_;
    bool firing_ = false; // UI thread only
    std::shared_ptr<PoolWork> poolWork_;
    std::unique_ptr<QTimer> wake_; // while running, due at the earliest timer
};

} // namespace pivora::test
