/*
 * Wraps a ClockTimer child and passes its timeouts on as Tick(), leaving the interval, the restart
 * rules and the running state to that child.
 */
#include "platform/runtime/DispatcherTimer.h"

#include "platform/runtime/ClockTimer.h"

namespace pivora::platform {

DispatcherTimer::DispatcherTimer(QObject* parent) : QObject(parent), timer_(new ClockTimer(this)) {
    // Frame timers want even spacing, not the coarse timer's 5% slack.
    timer_->setTimerType(Qt::PreciseTimer);
    // Signal to signal: Tick() is emitted directly within the ClockTimer's timeout, so a slow slot
    // holds up that thread.
    connect(timer_, &ClockTimer::timeout, this, &DispatcherTimer::Tick);
}

void DispatcherTimer::setInterval(std::chrono::milliseconds interval) {
    timer_->setInterval(interval);
}

std::chrono::milliseconds DispatcherTimer::Interval() const {
    return timer_->interval();
}

void DispatcherTimer::Start() {
    timer_->start();
}

void DispatcherTimer::Stop() {
    timer_->stop();
}

bool DispatcherTimer::IsEnabled() const {
    return timer_->isActive();
}

} // namespace pivora::platform
