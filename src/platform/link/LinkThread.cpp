#include "platform/link/LinkThread.h"

#include <QThread>

namespace pivora::platform {

QObject* linkThreadContext() {
    static QObject* context = [] {
        auto* thread = new QThread();
        thread->setObjectName(QStringLiteral("pivora-link"));
        auto* object = new QObject();
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

void runOnLinkThread(const std::function<void()>& work) {
    QObject* context = linkThreadContext();
    if (QThread::currentThread() == context->thread())
        work();
    else
        QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

} // namespace pivora::platform
