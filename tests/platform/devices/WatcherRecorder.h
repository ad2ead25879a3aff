// Records what a DeviceWatcher raises, on the thread it raises it, for tests to inspect from
// the UI thread. Declare it before the watcher: a watcher's destructor still raises Stopped.
#pragma once

#include "platform/devices/DeviceWatcher.h"
#include "support/QtTestSupport.h"

#include <QMutex>
#include <QThread>

namespace pivora::test {

// Turns the signals of a device watcher into a list of events that a test can examine for content,
// order and thread. attach() connects one lambda to each of five signals; each builds an event and
// hands it to push(), and events(), count() and waitFor() read the same list back under one mutex.
// Attach before starting the watcher, because signals raised earlier leave no trace.
struct WatcherEvent {
    enum Kind { Added, Updated, Removed, EnumerationCompleted, Stopped } kind;
    QString id;
    QString name;
    QVariantMap properties;
    platform::DeviceInformation info;
    // Thread the lambda ran on. Compare the pointer rather than use it, since that thread may have
    // ended by the time the test looks.
    QThread* thread = nullptr;
    platform::DeviceWatcher* sender = nullptr;
};

class WatcherRecorder {
public:
    // The connections name no context object, so Qt runs the lambdas directly on the emitting
    // thread. With a context object on the UI thread the calls would be queued and the wrong
    // thread recorded. Attaching the same watcher twice would store its signals twice.
    void attach(platform::DeviceWatcher& watcher) {
        using platform::DeviceInformation;
        using platform::DeviceInformationUpdate;
        using platform::DeviceWatcher;
        QObject::connect(&watcher, &DeviceWatcher::Added,
                         [this](DeviceWatcher* sender, const DeviceInformation& info) {
                             push({WatcherEvent::Added, info.Id(), info.Name(), info.Properties(),
                                   info, QThread::currentThread(), sender});
                         });
        QObject::connect(&watcher, &DeviceWatcher::Updated,
                         [this](DeviceWatcher* sender, const DeviceInformationUpdate& update) {
                             // Name and info stay empty for updates and removals: the event is
                             // filled from the update's Id and Properties alone.
                             push({WatcherEvent::Updated,
                                   update.Id,
                                   {},
                                   update.Properties,
                                   {},
                                   QThread::currentThread(),
                                   sender});
                         });
        QObject::connect(&watcher, &DeviceWatcher::Removed,
                         [this](DeviceWatcher* sender, const DeviceInformationUpdate& update) {
                             push({WatcherEvent::Removed,
                                   update.Id,
                                   {},
                                   update.Properties,
                                   {},
                                   QThread::currentThread(),
                                   sender});
                         });
        QObject::connect(&watcher, &DeviceWatcher::EnumerationCompleted,
                         [this](DeviceWatcher* sender) {
                             push({WatcherEvent::EnumerationCompleted,
                                   {},
                                   {},
                                   {},
                                   {},
                                   QThread::currentThread(),
                                   sender});
                         });
        QObject::connect(&watcher, &DeviceWatcher::Stopped, [this](DeviceWatcher* sender) {
            push({WatcherEvent::Stopped, {}, {}, {}, {}, QThread::currentThread(), sender});
        });
    }

    // Returns a snapshot taken under the lock, so the caller can walk it while later signals go on
    // changing the list.
    QList<WatcherEvent> events() const {
        QMutexLocker lock(&mutex_);
        return events_;
    }
    void clear() {
        QMutexLocker lock(&mutex_);
        events_.clear();
    }
    qsizetype count(WatcherEvent::Kind kind) const {
        QMutexLocker lock(&mutex_);
        return std::count_if(events_.cbegin(), events_.cend(),
                             [kind](const WatcherEvent& e) { return e.kind == kind; });
    }
    // Each check takes and releases the lock through count(), so push() can get in between. Events
    // already stored count too: call clear() first to wait for a new one.
    bool waitFor(WatcherEvent::Kind kind, qsizetype n = 1) const {
        return waitUntil([&] { return count(kind) >= n; });
    }

private:
    void push(WatcherEvent event) {
        QMutexLocker lock(&mutex_);
        events_.append(std::move(event));
    }

    mutable QMutex mutex_;
    QList<WatcherEvent> events_;
};

} // namespace pivora::test
