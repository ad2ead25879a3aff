// The device watcher over the loopback link's registry: every live loopback device other than
// this instance's own, rescanned when the registry folder changes and once a second (an entry
// whose process died vanishes without touching the folder). Owned like any DeviceWatcher.
#pragma once

#include "platform/devices/DeviceWatcher.h"

#include <QHash>
#include <QString>

class QFileSystemWatcher;

namespace pivora::platform {
class ClockTimer;
}

namespace pivora::platform {

class DeviceWatcherLoopback : public DeviceWatcher {
    Q_OBJECT
public:
    DeviceWatcherLoopback();
    ~DeviceWatcherLoopback() override;

    // The id a loopback device is reported under.
    static QString idFor(const QString& loopbackDeviceId);

protected:
    void startWatching() override;
    void stopWatching() override;

private:
    void rescan();

    // Event thread only.
    QFileSystemWatcher* folderWatcher_ = nullptr;
    ClockTimer* rescanTimer_ = nullptr;
    QString self_;                  // this instance's device, never listed
    QHash<QString, QString> names_; // reported id -> name
};

} // namespace pivora::platform
