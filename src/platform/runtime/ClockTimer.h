// A timer as QTimer has it, counted on the app's timer clock: real time, unless a test has
// installed a TimerClock of its own, which fires it as the test moves time on. Lives on, and times
// out on, the thread that made it; its parent or owner holds it.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;

namespace pivora::platform {

class TimerClock;

class ClockTimer : public QObject {
    Q_OBJECT

public:
    explicit ClockTimer(QObject* parent = nullptr);
    ~ClockTimer() override;

    void setSingleShot(bool singleShot);
    bool isSingleShot() const { return singleShot_; }
    // Real time only; a manual clock is exact.
    void setTimerType(Qt::TimerType type);

    // Takes effect at once when running: the next timeout is one new interval from now.
    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const { return interval_; }

    // Starting a running timer restarts its interval.
    void start();
    void stop();
    bool isActive() const;

    // Calls `call` on `context`'s thread after `delay`, unless `context` is gone by then. Any
    // thread may ask.
    static void singleShot(std::chrono::milliseconds delay, QObject* context,
                           std::function<void()> call);

Q_SIGNALS:
    void timeout();

private:
    friend class TimerClock;
    QTimer* realTimer();
    void fireFromClock(std::uint64_t arming); // on this timer's thread

    QTimer* real_ = nullptr;
    std::chrono::milliseconds interval_{0};
    Qt::TimerType type_ = Qt::CoarseTimer;
    bool singleShot_ = false;
    // Tells a manual timeout queued before a stop or restart from the current one.
    std::uint64_t arming_ = 0;
};

} // namespace pivora::platform
