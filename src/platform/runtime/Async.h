// Coroutine conventions, and the few helpers that make them easy to keep.
//
// - Asynchronous work is a QCoro::Task<T>. Tasks start eagerly, at the call.
// - A coroutine resumes on the thread that awaited: await from the UI thread and every line of
//   the coroutine runs on the UI thread. CPU work goes to the pool through runOnPool().
// - Fire-and-forget means started and not awaited: pass the task to fireAndForget(), which
//   keeps it running and logs, rather than rethrows, the exception it may end with.
// - A coroutine whose owner may be gone when it resumes holds a guard (a QPointer for a QObject,
//   a LifetimeToken or std::weak_ptr otherwise) and checks it after every co_await before it
//   touches the owner.
// - Inside a coroutine, never write a lambda that captures by value (a QPointer, a shared_ptr, a
//   string...) inside a co_await expression: GCC 12 destroys its captures twice. Name it first:
//       auto handler = [self = QPointer(this)] { ... };
//       co_await dispatcher.RunAsync(CoreDispatcherPriority::High, std::move(handler));
//   Lambdas capturing only `this`, pointers or references are unaffected.
// - A coroutine lambda must not capture: its captures die with the lambda object, while the
//   coroutine is still suspended. Pass values as parameters, or hand the lambda itself to
//   fireAndForget(), which keeps it alive until the coroutine ends.
#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <qcorofuture.h>
#include <qcorotask.h>
#include <type_traits>
#include <utility>

namespace pivora::platform {

namespace detail {

void logDroppedException(std::exception_ptr error);

template <typename T> QCoro::Task<> detach(QCoro::Task<T> task) {
    try {
        co_await task;
    } catch (...) {
        logDroppedException(std::current_exception());
    }
}

template <typename F> QCoro::Task<> detachCallable(F f) {
    try {
        co_await f();
    } catch (...) {
        logDroppedException(std::current_exception());
    }
}

template <typename R> struct PoolResult {
    std::optional<R> value;
    std::exception_ptr error;

    template <typename F> void run(F& f) {
        try {
            value.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
    }
    R take() {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <> struct PoolResult<void> {
    std::exception_ptr error;

    template <typename F> void run(F& f) {
        try {
            f();
        } catch (...) {
            error = std::current_exception();
        }
    }
    void take() {
        if (error)
            std::rethrow_exception(error);
    }
};

} // namespace detail

// A QCoro task's frame outlives a dropped Task object and frees itself when it ends, so the
// wrapper only adds the catch.
inline void fireAndForget(QCoro::Task<> task) {
    detail::detach(std::move(task));
}

template <typename T> void fireAndForget(QCoro::Task<T> task) {
    detail::detach(std::move(task));
}

// Starts `coroutine()` and keeps the callable (and so a lambda's captures) alive until the
// coroutine ends.
template <typename F>
requires std::invocable<F&>
void fireAndForget(F coroutine) {
    detail::detachCallable(std::move(coroutine));
}

// Tells a continuation whether the owner it captured still exists. The owner holds a
// LifetimeGuard member; continuations hold a LifetimeToken and check alive() after each
// co_await. Meant for owner and continuation on one thread (the UI thread); across threads
// share ownership with std::shared_ptr and lock a std::weak_ptr instead.
class LifetimeToken {
public:
    LifetimeToken() = default;
    bool alive() const { return !owner_.expired(); }
    explicit operator bool() const { return alive(); }

private:
    friend class LifetimeGuard;
    explicit LifetimeToken(std::weak_ptr<void> owner) : owner_(std::move(owner)) {}
    std::weak_ptr<void> owner_;
};

class LifetimeGuard {
public:
    LifetimeGuard() = default;
    // A copy guards another owner, so it gets tokens of its own.
    LifetimeGuard(const LifetimeGuard&) : LifetimeGuard() {}
    LifetimeGuard& operator=(const LifetimeGuard&) { return *this; }

    LifetimeToken token() const { return LifetimeToken(alive_); }
    // Ends every token early, for an owner that is shutting down before its destructor.
    void invalidate() { alive_ = std::make_shared<char>(); }

private:
    std::shared_ptr<void> alive_ = std::make_shared<char>();
};

// Runs `f` on the global thread pool and resumes the awaiter on its own thread, which needs an
// event loop (the UI thread has one). An exception from `f` is rethrown to the awaiter as is.
template <typename F> auto runOnPool(F f) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto result = std::make_shared<detail::PoolResult<R>>();
    // Built outside the co_await: GCC 12 destroys a lambda temporary inside one twice.
    auto done = QtConcurrent::run([result, f = std::move(f)]() mutable { result->run(f); });
    co_await done;
    co_return result->take();
}

} // namespace pivora::platform
