// Discovery of nearby devices: a first pass over the known devices, then their changes, until
// stopped. Start/Stop/Status from any thread (the remote page uses the UI thread); the owner
// holds it. Every event is raised on the watcher's own thread, made with the watcher and ended
// by its destructor: never the UI thread, never the thread that called Start.
#pragma once

#include "platform/devices/DeviceInformation.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

namespace pivora::platform {

enum class DeviceWatcherStatus {
    Created,
    Started,
    EnumerationCompleted,
    Stopping,
    Stopped,
    Aborted
};

// Events are Qt signals emitted on eventThread(). Connect with Qt::DirectConnection (or a
// functor without a context object) to run the handler there; an AutoConnection to an object of
// another thread queues the handler to that thread instead. Handlers must not block on the
// thread that destroys the watcher. `sender` identifies the raising watcher; it may be in its
// destructor when Stopped arrives, so compare it, do not call it.
// Destroy the watcher from any thread but its event thread (so not from a handler).
class DeviceWatcher : public QObject {
    Q_OBJECT
public:
    ~DeviceWatcher() override;

    // The backend from PIVORA_LINK (see DeviceInformation::CreateWatcher).
    static std::unique_ptr<DeviceWatcher> create();

    // From Created, Stopped or Aborted: status Started, and the first pass begins. Ignored in
    // other states.
    void Start();
    // From Started or EnumerationCompleted: status Stopping at once; Stopped is raised once the
    // watching has ended, and nothing after it. Ignored in other states.
    void Stop();
    DeviceWatcherStatus Status() const { return status_.load(); }

    QThread* eventThread() const { return thread_; }

Q_SIGNALS:
    // First pass: one Added per present device, then EnumerationCompleted; then changes.
    void Added(pivora::platform::DeviceWatcher* sender, pivora::platform::DeviceInformation info);
    void Updated(pivora::platform::DeviceWatcher* sender,
                 pivora::platform::DeviceInformationUpdate update);
    void Removed(pivora::platform::DeviceWatcher* sender,
                 pivora::platform::DeviceInformationUpdate update);
    void EnumerationCompleted(pivora::platform::DeviceWatcher* sender);
    // Raised after Stop(), never after an abort: an aborted watcher goes quiet with status
    // Aborted.
    void Stopped(pivora::platform::DeviceWatcher* sender);

protected:
    DeviceWatcher();

    // Both run on eventThread(). startWatching reports the first pass and then calls
    // reportEnumerationCompleted (or reportAborted); stopWatching ends every source of events
    // before it returns.
    virtual void startWatching() = 0;
    virtual void stopWatching() = 0;

    // For the backends, on eventThread(). Dropped unless the watcher is running.
    void reportAdded(const DeviceInformation& info);
    void reportUpdated(const DeviceInformationUpdate& update);
    void reportRemoved(const DeviceInformationUpdate& update);
    void reportEnumerationCompleted();
    // Ends the watching for good (until the next Start) without a Stopped event.
    void reportAborted();

    bool isRunning() const;
    // An object living on eventThread(), parent or receiver for the backend's objects.
    QObject* eventContext() const { return context_; }

    // Stops and ends the event thread; the backend's destructor calls it first, while its
    // stopWatching can still run.
    void shutdown();

private:
    void runOnEventThread(std::function<void()> work);

    std::atomic<DeviceWatcherStatus> status_{DeviceWatcherStatus::Created};
    QThread* thread_;
    QObject* context_;
    bool shutDown_ = false;
};

} // namespace pivora::platform

Q_DECLARE_METATYPE(pivora::platform::DeviceInformation)
Q_DECLARE_METATYPE(pivora::platform::DeviceInformationUpdate)
