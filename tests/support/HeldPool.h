// Keeps every thread of a thread pool busy until released, so that work started on the pool
// meanwhile waits in its queue: for tests that need an asynchronous step to be still pending.
// UI thread. A hold ends by itself after `limit`, so a failing test cannot stall the pool.
#pragma once

#include "support/QtTestSupport.h"

#include <QSemaphore>
#include <QThreadPool>
#include <chrono>
#include <memory>

namespace pivora::test {

class HeldPool {
public:
    explicit HeldPool(QThreadPool* pool, std::chrono::milliseconds limit = std::chrono::seconds(60))
        : state_(std::make_shared<State>()), threads_(pool->maxThreadCount()) {
        for (int i = 0; i < threads_; ++i) {
            pool->start([state = state_, limit] {
                state->running.release();
                state->open.tryAcquire(1, int(limit.count()));
            });
        }
        // Threads still finishing earlier work take their blocker later; the event loop keeps
        // turning meanwhile in case that work waits for this thread.
        held_ = waitUntil([&] { return state_->running.available() == threads_; });
    }
    ~HeldPool() { release(); }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    // Whether every thread was taken; false when the pool stayed busy with other work.
    bool held() const { return held_; }
    void release() {
        if (!released_)
            state_->open.release(threads_);
        released_ = true;
    }

private:
    struct State {
        QSemaphore running;
        QSemaphore open;
    };
    std::shared_ptr<State> state_;
    int threads_;
    bool held_ = false;
    bool released_ = false;
};

} // namespace pivora::test
