// Drives a task to its end under a deadline and keeps its value or its exception.
#pragma once

#include "support/QtTestSupport.h"

#include <exception>
#include <gtest/gtest.h>
#include <optional>
#include <qcorotask.h>

namespace pivora::test {

template <typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    bool threw() const { return error != nullptr; }
    template <typename E> bool threw() const {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

template <> struct Outcome<void> {
    bool done = false;
    std::exception_ptr error;
    bool threw() const { return error != nullptr; }
    template <typename E> bool threw() const {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

template <typename T> QCoro::Task<> captureInto(QCoro::Task<T> task, Outcome<T>* out) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            out->value = co_await task;
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

template <typename T>
Outcome<T> drive(QCoro::Task<T> task,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    Outcome<T> out;
    auto runner = captureInto(std::move(task), &out);
    EXPECT_TRUE(waitUntil([&] { return out.done; }, deadline)) << "task did not finish in time";
    return out;
}

// The value, failing the test when the task threw.
template <typename T> T await(QCoro::Task<T> task) {
    auto out = drive(std::move(task));
    EXPECT_FALSE(out.threw()) << "task threw";
    return out.value ? std::move(*out.value) : T{};
}

} // namespace pivora::test
