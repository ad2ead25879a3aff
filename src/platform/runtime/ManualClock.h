// For tests: while one exists, every ClockTimer started counts on it instead of real time. Time
// stands still until advance() moves it on, or also runs as real time does once setRunning(true)
// says so. Made, advanced and destroyed on the UI thread, one at a time; timers still waiting
// when it goes never fire.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QTimer;

namespace pivora::platform {

class ClockTimer;

class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Moves time on by `by`, firing what falls due, earliest first (a repeating timer as often as
    // it falls due), each on its own timer's thread; what a timer hands to the pool has finished
    // before the next one fires.
    void advance(std::chrono::milliseconds by);
    // Whether real time passes on this clock as well.
    void setRunning(bool running);
    // Time on this clock since it was made.
    std::chrono::milliseconds now() const;
    // Timers started and not yet fired or stopped.
    int pending() const;

    static ManualClock* installed();
    // Starts `work` on the global pool; while a clock is installed, advance() waits for it.
    static void startOnPool(std::function<void()> work);

private:
    friend class ClockTimer;
    using Nanos = std::chrono::nanoseconds;
    struct Key {
        Nanos due;
        std::uint64_t order;
        bool operator<(const Key& other) const {
            return due != other.due ? due < other.due : order < other.order;
        }
    };
    struct Entry {
        ClockTimer* timer;
        std::uint64_t arming;
        Nanos interval;
        bool repeating;
    };
    struct PoolWork;

    void arm(ClockTimer* timer, std::uint64_t arming, Nanos interval, bool repeating);
    void disarm(const ClockTimer* timer);
    bool armed(const ClockTimer* timer) const;

    Nanos nowLocked() const;
    void fireDue(Nanos until);
    void waitForPoolWork();
    void rearmWake();

    mutable std::mutex mutex_;
    std::map<Key, Entry> queue_;
    std::map<const ClockTimer*, Key> keys_;
    std::uint64_t order_ = 0;
    Nanos offset_{0};
    bool running_ = false;
    std::chrono::steady_clock::time_point runningSince_;
    bool firing_ = false; // UI thread only
    std::shared_ptr<PoolWork> poolWork_;
    std::unique_ptr<QTimer> wake_; // while running, due at the earliest timer
};

} // namespace pivora::platform
