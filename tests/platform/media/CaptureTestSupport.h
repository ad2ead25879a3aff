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

inline Outcome<void> finish(QCoro::Task<> task,
                            std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return drive(std::move(task), deadline);
}

// Also hands back the value, when there is one.
template <typename T>
Outcome<T> finish(QCoro::Task<T> task, T& value,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto out = drive(std::move(task), deadline);
    if (out.value)
        value = *out.value;
    return out;
}

template <typename T>
Outcome<T> finish(QCoro::Task<T> task,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return drive(std::move(task), deadline);
}

} // namespace pivora::test
