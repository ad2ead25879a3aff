// The device watcher over BlueZ on D-Bus: Device1 objects of the ObjectManager, kept current by
// its signals, with discovery running on every adapter while the watcher runs (only on the one
// PIVORA_BLUEZ_ADAPTER names, and only its devices, when it is set).
// Owned like any DeviceWatcher; the bus may be any connection (tests use a private bus).
#pragma once

#include "platform/devices/DeviceWatcher.h"

#include <QDBusConnection>
#include <QString>

namespace pivora::platform {

class BluezWatchSession;

class DeviceWatcherBluez : public DeviceWatcher {
    Q_OBJECT
public:
    explicit DeviceWatcherBluez(QDBusConnection bus = QDBusConnection::systemBus(),
                                QString service = QStringLiteral("org.bluez"));
    ~DeviceWatcherBluez() override;

protected:
    void startWatching() override;
    void stopWatching() override;

private:
    QDBusConnection bus_;
    QString service_;
    BluezWatchSession* session_ = nullptr; // lives on the event thread while watching
};

} // namespace pivora::platform
