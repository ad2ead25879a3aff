/*
 * Keeps one atomic pointer to the current clock, set by install() and cleared by uninstall(), and
 * routes pool work by it.
 */
#include "platform/runtime/TimerClock.h"

#include "platform/runtime/ClockTimer.h"

#include <QThreadPool>
#include <atomic>

namespace pivora::platform {

namespace {
std::atomic<TimerClock*> current{nullptr};
}

TimerClock::~TimerClock() {
    uninstall();
}

TimerClock* TimerClock::installed() {
    return current.load();
}

void TimerClock::install() {
    TimerClock* none = nullptr;
    // Swaps only from null: a second install, even of the same clock, ends in qFatal.
    if (!current.compare_exchange_strong(none, this))
        qFatal("one timer clock at a time");
}

void TimerClock::uninstall() {
    TimerClock* self = this;
    // Does nothing unless this clock is current, so the destructor may repeat an earlier
    // uninstall().
    current.compare_exchange_strong(self, nullptr);
}

void TimerClock::startOnPool(std::function<void()> work) {
    if (auto* clock = installed())
        clock->runOnPool(std::move(work));
    else
        QThreadPool::globalInstance()->start(std::move(work));
}

void TimerClock::fire(ClockTimer* timer, std::uint64_t arming) {
    timer->fireFromClock(arming);
}

} // namespace pivora::platform
