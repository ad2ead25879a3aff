// The longest time the UI thread's event loop went without turning, seen by a short timer that
// lives on it: a call that waits on the UI thread shows as a gap as long as the wait. Measured
// while the test spins the loop (waitUntil, spinFor); a test's own blocking calls count too.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace pivora::test {

class UiThreadGaps {
public:
    UiThreadGaps() {
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
        timer_.start(10);
        clock_.start();
    }

    std::chrono::milliseconds longest() {
        longest_ = std::max(longest_, clock_.restart());
        return std::chrono::milliseconds(longest_);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

} // namespace pivora::test
