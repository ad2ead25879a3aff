// A repeating UI timer: emits Tick() every Interval() on the thread that created it (the UI
// thread) while enabled. Created, started and stopped on that thread; its owner holds it. Counts
// on the app's timer clock (ClockTimer).
#pragma once

#include <QObject>
#include <chrono>

namespace pivora::platform {

class ClockTimer;

class DispatcherTimer : public QObject {
    Q_OBJECT

public:
    explicit DispatcherTimer(QObject* parent = nullptr);

    // Zero until set. Takes effect at once when running: the next tick is one new interval from
    // now.
    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds Interval() const;

    // Starting a running timer restarts its interval.
    void Start();
    void Stop();
    bool IsEnabled() const;

Q_SIGNALS:
    void Tick();

private:
    ClockTimer* timer_;
};

} // namespace pivora::platform
