// A one-shot timer whose handler runs once on a pool thread (never the UI thread) after a delay.
// Any thread may create or cancel one. A pending timer keeps itself alive until it has fired or
// been cancelled, so a caller may drop the pointer and still get the call. The delay is counted
// by a ClockTimer on the application's thread, so a waiting timer holds no thread of its own.
#pragma once

#include <QPointer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace pivora::platform {

class ClockTimer;

class ThreadPoolTimer : public std::enable_shared_from_this<ThreadPoolTimer> {
public:
    using Handler = std::function<void(ThreadPoolTimer&)>;

    // A handler that throws is logged and dropped.
    static std::shared_ptr<ThreadPoolTimer> CreateTimer(Handler handler,
                                                        std::chrono::milliseconds delay);

    // Stops a timer that has not fired; a handler already running finishes.
    void Cancel();

    std::chrono::milliseconds Delay() const { return delay_; }

    ThreadPoolTimer(const ThreadPoolTimer&) = delete;
    ThreadPoolTimer& operator=(const ThreadPoolTimer&) = delete;
    ~ThreadPoolTimer();

private:
    enum class State { Pending, Fired, Cancelled };
    struct Key {};

public:
    ThreadPoolTimer(Key, Handler handler, std::chrono::milliseconds delay);

private:
    void startCounting(std::chrono::milliseconds left); // on the application's thread
    void fire();                                        // on a pool thread

    Handler handler_;
    std::chrono::milliseconds delay_;
    std::atomic<State> state_{State::Pending};
    QPointer<ClockTimer> counting_; // the application's thread only
};

} // namespace pivora::platform
