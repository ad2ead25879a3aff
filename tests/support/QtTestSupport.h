// Small helpers for tests that run on the Qt event loop. Every wait has a deadline, so a hang
// fails the test instead of stalling the run.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <stdexcept>
#include <type_traits>

namespace pivora::test {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds or the deadline passes; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    QDeadlineTimer timer(deadline);
    while (!done()) {
        if (timer.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::yieldCurrentThread();
    }
    return true;
}

// Runs the event loop for a while, for tests that prove something does not happen.
inline void spinFor(std::chrono::milliseconds duration) {
    QDeadlineTimer timer(duration);
    while (!timer.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Drives a task to completion on the event loop; fails (returns false) past the deadline.
template <typename T>
bool runTask(QCoro::Task<T>& task, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return waitUntil([&] { return task.isReady(); }, deadline);
}

// Drives `task` to its end and hands back what it threw: null when it succeeded, a
// runtime_error when it did not finish in time. (QCoro::waitFor never returns for a task that
// failed, so nothing here uses it.)
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T>& task,
                             std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::exception_ptr error;
    bool done = false;
    auto watch = [](QCoro::Task<T>& t, std::exception_ptr& e, bool& d) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    };
    auto watching = watch(task, error, done);
    if (!waitUntil([&] { return done; }, deadline))
        return std::make_exception_ptr(std::runtime_error("task did not finish in time"));
    return error;
}

// The result of a task that runTask() has driven to completion; rethrows what the task threw.
template <typename T> T resultOf(QCoro::Task<T>& task) {
    if (!task.isReady())
        throw std::logic_error("resultOf: the task has not finished");
    if constexpr (std::is_void_v<T>) {
        if (auto error = failureOf(task))
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        std::exception_ptr error;
        auto take = [](QCoro::Task<T>& t, std::optional<T>& v,
                       std::exception_ptr& e) -> QCoro::Task<> {
            try {
                v.emplace(co_await t);
            } catch (...) {
                e = std::current_exception();
            }
        };
        // A finished task is awaited without suspending, so this completes at once.
        auto taking = take(task, value, error);
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}

// Runs `work` on a pool thread while this (the UI) thread keeps its event loop turning, so the
// work may post to the UI thread and wait for it. Returns whether it finished in time; past the
// deadline the work is abandoned, still running.
inline bool runOnPoolThread(std::function<void()> work,
                            std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    QThreadPool::globalInstance()->start([work = std::move(work), done] {
        work();
        done->store(true);
    });
    return waitUntil([&] { return done->load(); }, deadline);
}

} // namespace pivora::test
