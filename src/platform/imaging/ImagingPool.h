// The threads that decode and encode. A pool of its own, not the global one, so that a burst of
// frames cannot hold up the link's and the storage's work there.
#pragma once

#include "platform/runtime/Async.h"

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <coroutine>
#include <memory>

namespace pivora::platform {

QThreadPool* imagingPool();

namespace detail {

// Where a pool job resumes its awaiter: an object of the awaiting thread, whose event loop runs
// the resumption.
QObject* resumeContext();

template <typename R> struct ImagingJob {
    PoolResult<R> result;
    std::coroutine_handle<> waiter;
    QObject* context = nullptr;
    // Running, then done; or waited for, when the awaiter suspended before the job ended.
    enum State { Running, Done, Waited };
    std::atomic<int> state{Running};
};

template <typename R> struct ImagingJobAwaiter {
    std::shared_ptr<ImagingJob<R>> job;
    bool await_ready() const noexcept {
        return job->state.load(std::memory_order_acquire) == ImagingJob<R>::Done;
    }
    bool await_suspend(std::coroutine_handle<> handle) {
        job->waiter = handle;
        job->context = resumeContext();
        // A job that ended meanwhile leaves the awaiter running on at once.
        int expected = ImagingJob<R>::Running;
        return job->state.compare_exchange_strong(expected, ImagingJob<R>::Waited,
                                                  std::memory_order_acq_rel);
    }
    R await_resume() { return job->result.take(); }
};

} // namespace detail

// Runs `f` on the imaging pool and resumes the awaiter on its own thread, which needs an event
// loop (the UI thread has one); at once when the pool was done first. An exception from `f` is
// rethrown to the awaiter as is. One heap block and one posted call a trip: QtConcurrent's
// future and QCoro's watcher object cost several times that for each frame's few steps.
template <typename F> auto runOnImagingPool(F f) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Job = detail::ImagingJob<R>;
    auto job = std::make_shared<Job>();
    imagingPool()->start([job, f = std::move(f)]() mutable {
        job->result.run(f);
        if (job->state.exchange(Job::Done, std::memory_order_acq_rel) == Job::Waited) {
            QMetaObject::invokeMethod(
                job->context, [waiter = job->waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    });
    // Named, not a temporary inside the co_await: GCC 12 would destroy it twice.
    detail::ImagingJobAwaiter<R> done{std::move(job)};
    co_return co_await done;
}

// Work on images of at most this many pixels takes a millisecond or two, of which a trip to
// the pool and back would cost a good part in the CPU of its wake-ups: it is done on the
// calling thread.
inline constexpr quint64 kInlineImagingPixels = 640 * 480;

// `f` at once on the calling thread when the images it works on have at most
// kInlineImagingPixels pixels, else on the imaging pool as runOnImagingPool() runs it.
template <typename F>
auto runImagingWork(quint64 pixels, F f) -> QCoro::Task<std::invoke_result_t<F&>> {
    if (pixels <= kInlineImagingPixels)
        co_return f();
    auto task = runOnImagingPool(std::move(f)); // not inside the co_await: GCC 12
    co_return co_await std::move(task);
}

} // namespace pivora::platform
