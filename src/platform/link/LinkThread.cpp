#include "platform/link/LinkThread.h"

#include "platform/Logging.h"
#include "platform/runtime/DroppedFailure.h"

#include <QThread>
#include <deque>
#include <exception>
#include <mutex>
#include <semaphore>

namespace pivora::platform {

namespace {

// Work goes over under a lock of ours rather than inside Qt's posted events, so that a thread
// checker sees what each hand-over orders; the posted call only wakes the thread.
struct LinkThread {
    QObject* context = nullptr;
    std::mutex mutex;
    std::deque<std::function<void()>> work;

    LinkThread() {
        auto* thread = new QThread();
        thread->setObjectName(QStringLiteral("pivora-link"));
        context = new QObject();
        context->moveToThread(thread);
        thread->start();
    }

    void runWaiting() {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex);
                if (work.empty())
                    return;
                next = std::move(work.front());
                work.pop_front();
            }
            // Out of Qt's event loop, which would end the process, and on to the next work.
            try {
                next();
            } catch (...) {
                logDroppedFailure(lcLink, "link thread work", "dropped", QtWarningMsg);
            }
        }
    }
};

LinkThread& linkThread() {
    static auto* link = new LinkThread();
    return *link;
}

} // namespace

QObject* linkThreadContext() {
    return linkThread().context;
}

void postToLinkThread(std::function<void()> work) {
    LinkThread& link = linkThread();
    bool wake = false;
    {
        std::lock_guard lock(link.mutex);
        wake = link.work.empty();
        link.work.push_back(std::move(work));
    }
    if (wake)
        QMetaObject::invokeMethod(
            link.context, [&link] { link.runWaiting(); }, Qt::QueuedConnection);
}

void runOnLinkThread(const std::function<void()>& work) {
    if (QThread::currentThread() == linkThreadContext()->thread()) {
        work();
        return;
    }
    std::binary_semaphore done(0);
    std::exception_ptr failure;
    postToLinkThread([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done.release();
    });
    done.acquire();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace pivora::platform
