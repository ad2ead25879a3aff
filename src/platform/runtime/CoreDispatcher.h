// Runs handlers on the UI thread (Qt's main thread) in priority order; any thread may post.
// One process-wide instance, reached through ui() once a QCoreApplication exists; it is never
// destroyed, so a handler or awaiter may reach it from any thread at any time.
#pragma once

#include <functional>
#include <qcorotask.h>
#include <stop_token>

class QObject;
class QThread;

namespace pivora::platform {

// High runs before Normal before Low; handlers of one priority run in the order posted.
enum class CoreDispatcherPriority { Low = -1, Normal = 0, High = 1 };

class CoreDispatcher {
public:
    // The UI thread's dispatcher.
    static CoreDispatcher& ui();

    CoreDispatcher(const CoreDispatcher&) = delete;
    CoreDispatcher& operator=(const CoreDispatcher&) = delete;

    // True on the UI thread.
    bool HasThreadAccess() const;

    // Posts `handler` now, even on the UI thread (it never runs inline), and never blocks. The
    // task completes once the handler has returned on the UI thread, and the awaiter resumes on
    // the calling thread: on the UI thread straight after the handler, on a thread running an
    // event loop through that loop. A thread without one (a pool thread) cannot be resumed, so
    // its awaiter resumes on a pool thread; use runAndWait() to stay on the same thread.
    // Dropping the task without awaiting it is the fire-and-forget use; the handler still runs.
    // A handler that throws is logged and dropped; the task still completes normally.
    QCoro::Task<> RunAsync(CoreDispatcherPriority priority, std::function<void()> handler);

    // Fire-and-forget post.
    void post(CoreDispatcherPriority priority, std::function<void()> handler);

    // Blocks a non-UI thread until the handler has returned on the UI thread, or was dropped
    // unrun as the application ends; runs it inline on the UI thread. A thread the UI thread may
    // come to wait for (an owner whose end waits for it) passes the owner's `stop`: a stop ends
    // the wait at once, and the handler still runs when the UI thread reaches it. False when
    // `stop` was requested, whether the handler ran or not.
    bool runAndWait(CoreDispatcherPriority priority, std::function<void()> handler,
                    std::stop_token stop = {});

private:
    explicit CoreDispatcher(QThread* thread);

    QThread* thread_;
    QObject* receiver_;
};

} // namespace pivora::platform
