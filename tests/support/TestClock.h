// The app's timers on a clock the test moves: it runs as real time does until the test stops it,
// and advance() reaches a timer's end at once. Test thread only; one at a time, made before the
// timers it is to hold start.
#pragma once

#include "platform/runtime/CoreDispatcher.h"
#include "support/ManualClock.h"
#include "support/QtTestSupport.h"

#include <memory>

namespace pivora::test {

class TestClock {
public:
    TestClock() { clock.setRunning(true); }

    // Moves time on by `by`: what fell due has run, and so has what it posted to the UI thread.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        settle();
    }
    // Time passes only by advance() from now on.
    void stop() { clock.setRunning(false); }
    void run() { clock.setRunning(true); }
    int pending() const { return clock.pending(); }

    // What was posted to the UI thread until now, at any priority, has run.
    static void settle() {
        auto done = std::make_shared<bool>(false);
        platform::CoreDispatcher::ui().post(platform::CoreDispatcherPriority::Low,
                                            [done] { *done = true; });
        EXPECT_TRUE(waitUntil([&] { return *done; }));
    }

private:
    ManualClock clock;
};

} // namespace pivora::test
