/*
 * Wraps a child QTimer and passes its timeout on as Tick(), so ticks arrive only while the
 * thread's event loop runs.
 */
#include "platform/runtime/DispatcherTimer.h"

#include <QTimer>

namespace pivora::platform {

DispatcherTimer::DispatcherTimer(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    // Frame timers want even spacing, not the coarse timer's 5% slack.
    timer_->setTimerType(Qt::PreciseTimer);
    // With a zero interval, a timer started before setInterval() ticks on every pass of the event
    // loop.
    timer_->setInterval(0);
    connect(timer_, &QTimer::timeout, this, &DispatcherTimer::Tick);
}

void DispatcherTimer::setInterval(std::chrono::milliseconds interval) {
    timer_->setInterval(interval);
}

std::chrono::milliseconds DispatcherTimer::Interval() const {
    return timer_->intervalAsDuration();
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
