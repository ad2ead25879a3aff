// The clock ClockTimers count on: real time (QTimer) while none is installed. A test installs
// one of its own to move time by hand. Installed and removed on the UI thread, one at a time;
// any thread may ask for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace pivora::platform {

class ClockTimer;

class TimerClock {
public:
    static TimerClock* installed();
    // Starts `work` on the global pool; an installed clock is told, so that it may wait for it.
    static void startOnPool(std::function<void()> work);

    TimerClock(const TimerClock&) = delete;
    TimerClock& operator=(const TimerClock&) = delete;

protected:
    TimerClock() = default;
    virtual ~TimerClock();
    // Made whole first, then installed; removed first when it goes.
    void install();
    void uninstall();
    // Times `timer` out on its own thread, unless it was stopped or restarted since `arming`.
    static void fire(ClockTimer* timer, std::uint64_t arming);

private:
    friend class ClockTimer;
    // From the timer's own thread.
    virtual void arm(ClockTimer* timer, std::uint64_t arming, std::chrono::nanoseconds interval,
                     bool repeating) = 0;
    virtual void disarm(const ClockTimer* timer) = 0;
    virtual bool armed(const ClockTimer* timer) const = 0;
    virtual void runOnPool(std::function<void()> work) = 0;
};

} // namespace pivora::platform
