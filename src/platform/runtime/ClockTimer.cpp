/*
 * Runs a timer on the installed TimerClock, or on a QTimer of its own when there is none; both end
 * in the same timeout signal. The settings are kept in members, so a QTimer made late still gets
 * them. Starting and stopping change the arming number, by which a stale firing from the clock is
 * told apart.
 */
#include "platform/runtime/ClockTimer.h"

#include "platform/runtime/TimerClock.h"

#include <QThread>
#include <QTimer>

namespace pivora::platform {

ClockTimer::ClockTimer(QObject* parent) : QObject(parent) {}

ClockTimer::~ClockTimer() {
    if (auto* clock = TimerClock::installed())
        clock->disarm(this);
}

QTimer* ClockTimer::realTimer() {
    if (!real_) {
        real_ = new QTimer(this);
        real_->setTimerType(type_);
        real_->setSingleShot(singleShot_);
        real_->setInterval(interval_);
        connect(real_, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    return real_;
}

void ClockTimer::setSingleShot(bool singleShot) {
    singleShot_ = singleShot;
    if (real_)
        real_->setSingleShot(singleShot);
}

void ClockTimer::setTimerType(Qt::TimerType type) {
    type_ = type;
    if (real_)
        real_->setTimerType(type);
}

void ClockTimer::setInterval(std::chrono::milliseconds interval) {
    interval_ = interval;
    if (real_)
        real_->setInterval(interval); // restarts a running one
    // The clock was armed with the old interval, so an armed timer starts over with the new one.
    if (auto* clock = TimerClock::installed(); clock && clock->armed(this))
        start();
}

void ClockTimer::start() {
    stop();
    ++arming_;
    if (auto* clock = TimerClock::installed())
        clock->arm(this, arming_, interval_, !singleShot_);
    else
        realTimer()->start();
}

void ClockTimer::stop() {
    ++arming_;
    if (real_)
        real_->stop();
    if (auto* clock = TimerClock::installed())
        clock->disarm(this);
}

bool ClockTimer::isActive() const {
    // Looked at first, since a QTimer started before a clock was installed may still be running.
    if (real_ && real_->isActive())
        return true;
    auto* clock = TimerClock::installed();
    return clock && clock->armed(this);
}

// With arming_ at 4, start() passes 5 in stop() and arms the clock with 6; a later stop() makes it
// 7, so a firing that still carries 6 is dropped.
void ClockTimer::fireFromClock(std::uint64_t arming) {
    if (arming == arming_)
        Q_EMIT timeout();
}

void ClockTimer::singleShot(std::chrono::milliseconds delay, QObject* context,
                            std::function<void()> call) {
    if (!TimerClock::installed()) {
        QTimer::singleShot(delay, context, std::move(call));
        return;
    }
    auto arm = [delay, context, call = std::move(call)]() mutable {
        auto* timer = new ClockTimer(context);
        timer->setSingleShot(true);
        timer->setInterval(delay);
        connect(timer, &ClockTimer::timeout, timer, [timer, call = std::move(call)]() mutable {
            // Comes before the call, after which the timer may be gone; the deletion itself waits
            // for the event loop.
            timer->deleteLater();
            // Out of the connection first: the call may take the context, and this timer, down.
            auto run = std::move(call);
            run();
        });
        timer->start();
    };
    // A timer must be made on its context's thread.
    if (context->thread() == QThread::currentThread())
        arm();
    else
        QMetaObject::invokeMethod(context, std::move(arm), Qt::QueuedConnection);
}

} // namespace pivora::platform
