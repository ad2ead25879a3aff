// Drives a task to its end and hands back what it threw (null when it succeeded).
#pragma once

#include "support/QtTestSupport.h"

#include <exception>
#include <stdexcept>

namespace pivora::test {

template <typename T>
std::exception_ptr failureOf(QCoro::Task<T>& task,
                             std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::exception_ptr error;
    bool done = false;
    auto watch = [&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto watching = watch();
    if (!waitUntil([&] { return done; }, deadline))
        return std::make_exception_ptr(std::runtime_error("task did not finish in time"));
    return error;
}

} // namespace pivora::test
