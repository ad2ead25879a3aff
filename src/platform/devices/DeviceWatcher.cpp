#include "platform/devices/DeviceWatcher.h"

#include "platform/Logging.h"
#include "platform/bluez/LinkBackend.h"
#include "platform/devices/DeviceWatcherBluez.h"
#include "platform/devices/DeviceWatcherLoopback.h"

namespace pivora::platform {

DeviceWatcher::DeviceWatcher() : thread_(new QThread), context_(new QObject) {
    // Queued connections to other threads need these argument types registered.
    qRegisterMetaType<DeviceInformation>();
    qRegisterMetaType<DeviceInformationUpdate>();
    thread_->setObjectName(QStringLiteral("DeviceWatcher"));
    context_->moveToThread(thread_);
    thread_->start();
}

DeviceWatcher::~DeviceWatcher() {
    // A backend that forgot shutdown() would have its stopWatching called half-destroyed.
    Q_ASSERT(shutDown_);
    shutdown();
    delete context_;
    delete thread_;
}

std::unique_ptr<DeviceWatcher> DeviceWatcher::create() {
    // The same choice as the RFCOMM link's, so every id listed is one the link can connect to.
    if (useLoopbackLink())
        return std::make_unique<DeviceWatcherLoopback>();
    return std::make_unique<DeviceWatcherBluez>();
}

// Always queued, even from the event thread, so work runs in the order it was posted and never
// inside the caller.
void DeviceWatcher::runOnEventThread(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void DeviceWatcher::Start() {
    for (auto from : {DeviceWatcherStatus::Created, DeviceWatcherStatus::Stopped,
                      DeviceWatcherStatus::Aborted}) {
        // Of several simultaneous calls one wins the exchange and queues the work. A failed
        // exchange overwrites from, which is harmless as it is a copy for this round.
        if (status_.compare_exchange_strong(from, DeviceWatcherStatus::Started)) {
            runOnEventThread([this] { startWatching(); });
            return;
        }
    }
    qCDebug(lcPlatform) << "DeviceWatcher::Start ignored in status" << int(Status());
}

void DeviceWatcher::Stop() {
    for (auto from : {DeviceWatcherStatus::Started, DeviceWatcherStatus::EnumerationCompleted}) {
        if (status_.compare_exchange_strong(from, DeviceWatcherStatus::Stopping)) {
            runOnEventThread([this] {
                stopWatching();
                // Set before the signal, so a handler run directly by it can call Start() again.
                status_.store(DeviceWatcherStatus::Stopped);
                Q_EMIT Stopped(this);
            });
            return;
        }
    }
    qCDebug(lcPlatform) << "DeviceWatcher::Stop ignored in status" << int(Status());
}

bool DeviceWatcher::isRunning() const {
    const auto status = Status();
    return status == DeviceWatcherStatus::Started ||
           status == DeviceWatcherStatus::EnumerationCompleted;
}

void DeviceWatcher::reportAdded(const DeviceInformation& info) {
    if (isRunning())
        Q_EMIT Added(this, info);
}

void DeviceWatcher::reportUpdated(const DeviceInformationUpdate& update) {
    if (isRunning())
        Q_EMIT Updated(this, update);
}

void DeviceWatcher::reportRemoved(const DeviceInformationUpdate& update) {
    if (isRunning())
        Q_EMIT Removed(this, update);
}

void DeviceWatcher::reportEnumerationCompleted() {
    auto from = DeviceWatcherStatus::Started;
    // Fails if Stop() came first or the pass was already completed, so the event is not raised
    // then.
    if (status_.compare_exchange_strong(from, DeviceWatcherStatus::EnumerationCompleted))
        Q_EMIT EnumerationCompleted(this);
}

void DeviceWatcher::reportAborted() {
    for (auto from : {DeviceWatcherStatus::Started, DeviceWatcherStatus::EnumerationCompleted}) {
        // If Stop() won instead, both exchanges fail and its queued work ends the watching.
        if (status_.compare_exchange_strong(from, DeviceWatcherStatus::Aborted)) {
            stopWatching();
            return;
        }
    }
}

void DeviceWatcher::shutdown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    Stop();
    // Queued after any pending start or stop, so those have run when this returns.
    if (thread_->isRunning() && QThread::currentThread() != thread_)
        QMetaObject::invokeMethod(
            context_, [] {}, Qt::BlockingQueuedConnection);
    // wait() returns once the event loop has ended; only then may the destructor delete context_
    // and the thread.
    thread_->quit();
    thread_->wait();
}

} // namespace pivora::platform
