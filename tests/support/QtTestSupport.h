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
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace pivora::test {

using namespace std::chrono_literals;

// PIVORA_TEST_TIME_SCALE stretches every deadline of a wait, for slow machines such as the
// emulated one of the real-stack tier. It never stretches how long spinFor() proves nothing.
inline std::chrono::milliseconds scaledDeadline(std::chrono::milliseconds deadline) {
    static const double scale = [] {
        bool ok = false;
        const double value = qEnvironmentVariable("PIVORA_TEST_TIME_SCALE").toDouble(&ok);
        return ok && value >= 1 ? value : 1.0;
    }();
    return std::chrono::milliseconds(qint64(double(deadline.count()) * scale));
}

// Runs the event loop until `done` holds or the deadline passes; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    QDeadlineTimer timer(scaledDeadline(deadline));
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

// The value of a task driven to its end on the event loop (a missed deadline fails the test);
// rethrows what the task threw.
template <typename T> T run(QCoro::Task<T> task) {
    EXPECT_TRUE(runTask(task));
    return resultOf(task);
}

// What became of one task: whether it ended, its value, what it threw.
template <typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    bool threw() const { return error != nullptr; }
    template <typename E> bool threw() const {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    std::string message() const {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
        return {};
    }
};

template <> struct Outcome<void> : Outcome<bool> {};

// Records into `*out` as `task` ends; `out` must outlive the task.
template <typename T> QCoro::Task<> captureInto(QCoro::Task<T> task, Outcome<T>* out) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            out->value.emplace(co_await task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Drives `task` to its end under a deadline (a missed deadline fails the test). The record lives
// on the heap, so a task that ends after the deadline writes into nothing that is gone.
template <typename T>
Outcome<T> drive(QCoro::Task<T> task,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto out = std::make_shared<Outcome<T>>();
    auto keep = [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<> {
        co_await captureInto(std::move(t), o.get());
    };
    auto running = keep(std::move(task), out);
    EXPECT_TRUE(waitUntil([&] { return out->done; }, deadline)) << "task missed its deadline";
    return *out;
}

// Also hands back the value, when there is one.
template <typename T>
Outcome<T> drive(QCoro::Task<T> task, T& value,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto out = drive(std::move(task), deadline);
    if (out.value)
        value = *out.value;
    return out;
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
