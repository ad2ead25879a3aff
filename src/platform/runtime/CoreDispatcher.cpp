/*
 * Turns closures into events posted to one QObject on the UI thread, and lets the poster either
 * forget them, await them or block on them. A posted handler travels inside a HandlerEvent; the
 * Receiver runs it when Qt delivers it, and the event then reports to a Completion shared with
 * whoever waits. The Completion's mutex settles the race between a handler that finishes and a
 * waiter that is just arriving. An event destroyed without delivery still reports, so a blocked
 * thread is let go.
 */
#include "platform/runtime/CoreDispatcher.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>

namespace pivora::platform {

namespace {

const QEvent::Type kHandlerEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Stops exceptions here, because Qt's event delivery does not support one passing through it. An
// empty handler is skipped, and its post still counts as having run.
void invokeHandler(const std::function<void()>& handler) {
    if (!handler)
        return;
    try {
        handler();
    } catch (const std::exception& e) {
        qCWarning(lcPlatform) << "dispatcher handler threw, dropped:" << e.what();
    } catch (...) {
        qCWarning(lcPlatform) << "dispatcher handler threw a non-standard exception, dropped";
    }
}

// Where the handler's completion is reported, and how the awaiter is resumed.
struct Completion {
    enum class Resume { None, Inline, Queued, Pool };

    std::mutex mutex;
    // _any: its wait also ends at a stop request.
    std::condition_variable_any changed;
    bool done = false;
    Resume resume = Resume::None;
    std::coroutine_handle<> waiter;
    QObject* resumeContext = nullptr; // lives on the awaiting thread

    // Sets `done` and takes the waiter under one lock, so await_suspend() either sees `done` or
    // has stored its handle in time; no wake-up falls between. The resuming happens after the lock
    // is released, since the resumed code may run for long or drop the last use of this state.
    void finish(bool ran) {
        std::coroutine_handle<> handle;
        Resume how;
        QObject* context;
        {
            std::lock_guard lock(mutex);
            done = true;
            handle = std::exchange(waiter, {});
            how = resume;
            context = std::exchange(resumeContext, nullptr);
        }
        changed.notify_all();
        // A handler dropped unrun (the application is going away) releases blocked threads
        // only; resuming a coroutine then could run code whose objects are already gone.
        if (!handle || !ran) {
            if (context)
                context->deleteLater();
            return;
        }
        if (how == Resume::Inline) {
            handle.resume();
        } else if (how == Resume::Queued) {
            // The context object belongs to the awaiting thread, so the queued call runs in that
            // thread's event loop. deleteLater() comes first because the resumed coroutine may not
            // return here soon.
            QMetaObject::invokeMethod(
                context,
                [handle, context] {
                    context->deleteLater();
                    handle.resume();
                },
                Qt::QueuedConnection);
        } else if (auto* pool = QThreadPool::globalInstance()) {
            pool->start([handle] { handle.resume(); });
        }
    }
};

class CompletionAwaiter {
public:
    CompletionAwaiter(std::shared_ptr<Completion> state, QThread* uiThread)
        : state_(std::move(state)), uiThread_(uiThread) {}

    bool await_ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // Returning false resumes the coroutine at once, for a handler that finished between
    // await_ready() and this lock. Otherwise the way to resume is chosen from the thread that
    // awaits, and must be stored before the lock goes.
    bool await_suspend(std::coroutine_handle<> handle) {
        std::unique_lock lock(state_->mutex);
        if (state_->done)
            return false;
        QThread* current = QThread::currentThread();
        if (current == uiThread_) {
            // finish(true) is called on the UI thread, so a coroutine awaiting there can be
            // resumed directly, right after its handler.
            state_->resume = Completion::Resume::Inline;
            state_->waiter = handle;
            return true;
        }
        if (current->loopLevel() > 0) {
            state_->resume = Completion::Resume::Queued;
            // Created here so that it has this thread's affinity, which is what later routes the
            // queued call back.
            state_->resumeContext = new QObject;
            state_->waiter = handle;
            return true;
        }
        // Nothing could ever resume us on a thread without an event loop, and blocking here
        // would make a dropped task block its poster; continue on the pool instead.
        state_->resume = Completion::Resume::Pool;
        state_->waiter = handle;
        return true;
    }

    void await_resume() const {}

private:
    std::shared_ptr<Completion> state_;
    QThread* uiThread_;
};

// A QCoro task starts running when called, so the suspend step sees the caller's own thread. The
// state is taken by value, which keeps it alive in the coroutine's frame even if the caller drops
// the task.
QCoro::Task<> awaitCompletion(std::shared_ptr<Completion> state, QThread* uiThread) {
    co_await CompletionAwaiter(std::move(state), uiThread);
}

class HandlerEvent : public QEvent {
public:
    HandlerEvent(std::function<void()> handler, std::shared_ptr<Completion> completion)
        : QEvent(kHandlerEvent), handler_(std::move(handler)), completion_(std::move(completion)) {}

    // Qt deletes a posted event after delivery, and also when it discards it with its receiver or
    // at shutdown. Only the undelivered case reports here; run() has reported the other.
    ~HandlerEvent() override {
        if (completion_ && !ran_)
            completion_->finish(false);
    }

    void run() {
        ran_ = true;
        // Released before the awaiter resumes, so its captures are gone by then.
        invokeHandler(std::exchange(handler_, {}));
        if (completion_)
            completion_->finish(true);
    }

private:
    std::function<void()> handler_;
    std::shared_ptr<Completion> completion_;
    bool ran_ = false;
};

class Receiver : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != kHandlerEvent)
            return QObject::event(event);
        static_cast<HandlerEvent*>(event)->run();
        return true;
    }
};

void postTo(QObject* receiver, CoreDispatcherPriority priority, std::function<void()> handler,
            std::shared_ptr<Completion> completion) {
    // Qt keeps posted events sorted by priority and FIFO within one, which is exactly the order
    // we promise.
    QCoreApplication::postEvent(receiver,
                                new HandlerEvent(std::move(handler), std::move(completion)),
                                static_cast<int>(priority));
}

} // namespace

// The instance is made on first use, by whichever thread asks first, and bound to the application
// object's thread rather than to the caller's.
CoreDispatcher& CoreDispatcher::ui() {
    static CoreDispatcher* dispatcher = [] {
        auto* app = QCoreApplication::instance();
        if (!app)
            qFatal("CoreDispatcher::ui() needs a QCoreApplication");
        return new CoreDispatcher(app->thread());
    }();
    return *dispatcher;
}

// A QObject starts on the thread that creates it, and only that thread may push it to another, so
// the move is done here, before anything is posted.
CoreDispatcher::CoreDispatcher(QThread* thread) : thread_(thread), receiver_(new Receiver) {
    if (receiver_->thread() != thread_)
        receiver_->moveToThread(thread_);
}

bool CoreDispatcher::HasThreadAccess() const {
    return QThread::currentThread() == thread_;
}

QCoro::Task<> CoreDispatcher::RunAsync(CoreDispatcherPriority priority,
                                       std::function<void()> handler) {
    auto completion = std::make_shared<Completion>();
    postTo(receiver_, priority, std::move(handler), completion);
    return awaitCompletion(std::move(completion), thread_);
}

void CoreDispatcher::post(CoreDispatcherPriority priority, std::function<void()> handler) {
    postTo(receiver_, priority, std::move(handler), nullptr);
}

bool CoreDispatcher::runAndWait(CoreDispatcherPriority priority, std::function<void()> handler,
                                std::stop_token stop) {
    // Posting and then blocking would deadlock here: this thread is the one that has to deliver
    // the event.
    if (HasThreadAccess()) {
        invokeHandler(handler);
        return !stop.stop_requested();
    }
    auto completion = std::make_shared<Completion>();
    postTo(receiver_, priority, std::move(handler), completion);
    std::unique_lock lock(completion->mutex);
    // Ends on `done` or on a stop. After a stop the event may still be queued, and its shared
    // Completion outlives this call for it. With the default token only `done` ends the wait.
    completion->changed.wait(lock, stop, [&] { return completion->done; });
    return !stop.stop_requested();
}

} // namespace pivora::platform
