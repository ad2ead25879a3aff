// Helpers for the capture tests: environment settings that last one test, and driving the
// capture's tasks on the event loop under a deadline while keeping what they threw.
#pragma once

#include "support/QtTestSupport.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <exception>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace pivora::test {

// Sets environment variables for the lifetime of the object and restores them afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            saved_[name] =
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
            qputenv(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_)
            value ? qputenv(name.c_str(), *value) : qunsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<QByteArray>> saved_;
};

// The outcome of one task: done in time, and what it threw.
struct Outcome {
    bool finished = false;
    std::exception_ptr error;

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

// The outcome and value live on the heap: a task that misses its deadline may still end later.
template <typename T>
QCoro::Task<> catching(QCoro::Task<T> task, std::shared_ptr<Outcome> out,
                       std::shared_ptr<T> value) {
    try {
        *value = co_await task;
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
}

inline QCoro::Task<> catching(QCoro::Task<> task, std::shared_ptr<Outcome> out) {
    try {
        co_await task;
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
}

inline Outcome finish(QCoro::Task<> task,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto out = std::make_shared<Outcome>();
    auto wrapper = catching(std::move(task), out);
    EXPECT_TRUE(waitUntil([&] { return out->finished; }, deadline)) << "task missed its deadline";
    return *out;
}

template <typename T>
Outcome finish(QCoro::Task<T> task, T& value,
               std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto out = std::make_shared<Outcome>();
    auto result = std::make_shared<T>();
    auto wrapper = catching(std::move(task), out, result);
    EXPECT_TRUE(waitUntil([&] { return out->finished; }, deadline)) << "task missed its deadline";
    value = *result;
    return *out;
}

// For a task whose value the test does not look at.
template <typename T>
Outcome finish(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    T ignored{};
    return finish(std::move(task), ignored, deadline);
}

} // namespace pivora::test
