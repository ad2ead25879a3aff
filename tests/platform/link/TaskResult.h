// The value of a task driven to its end, for tests that expect it to succeed.
#pragma once

#include "support/QtTestSupport.h"

#include <exception>
#include <gtest/gtest.h>
#include <optional>
#include <qcorotask.h>

namespace pivora::test {

// The value, failing the test when the task threw.
template <typename T> T await(QCoro::Task<T> task) {
    auto out = drive(std::move(task));
    EXPECT_FALSE(out.threw()) << "task threw";
    return out.value ? std::move(*out.value) : T{};
}

} // namespace pivora::test
