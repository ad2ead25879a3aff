// The threads that decode and encode. A pool of its own, not the global one, so that a burst of
// frames cannot hold up the link's and the storage's work there (and Qt's pixel conversions,
// which split a large image over the global pool only when called from outside it, still do).
#pragma once

#include "platform/runtime/Async.h"

#include <QThreadPool>

namespace pivora::platform {

QThreadPool* imagingPool();

// runOnPool() on the imaging pool.
template <typename F> auto runOnImagingPool(F f) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto result = std::make_shared<detail::PoolResult<R>>();
    // Built outside the co_await: GCC 12 destroys a lambda temporary inside one twice.
    auto done =
        QtConcurrent::run(imagingPool(), [result, f = std::move(f)]() mutable { result->run(f); });
    co_await done;
    co_return result->take();
}

} // namespace pivora::platform
