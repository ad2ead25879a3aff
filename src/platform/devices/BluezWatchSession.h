// One run of the BlueZ device watcher, from Start to Stop: the D-Bus subscriptions, the adapters
// whose discovery it started and the devices it has reported. With PIVORA_BLUEZ_ADAPTER set, only
// that adapter's devices and discovery. Lives on the watcher's event thread, created and deleted
// there by DeviceWatcherBluez; it never waits on the bus, so that thread (and a UI thread waiting
// for it) never waits for BlueZ.
#pragma once

#include "platform/devices/DeviceInformation.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>

namespace pivora::platform {

class BluezWatchSession : public QObject {
    Q_OBJECT
public:
    struct Sink {
        std::function<void(const DeviceInformation&)> added;
        std::function<void(const DeviceInformationUpdate&)> updated;
        std::function<void(const DeviceInformationUpdate&)> removed;
        // The first pass is over, or BlueZ could not be read (the session has stopped); one of
        // them follows a start() that returned true, from a later turn of the event loop. No
        // handler may delete the session.
        std::function<void()> completed;
        std::function<void()> aborted;
    };

    BluezWatchSession(QDBusConnection bus, QString service, Sink sink);
    ~BluezWatchSession() override;

    // Subscribes and asks BlueZ for its objects; once they come, reports every present device,
    // starts discovery and completes. False when it could not subscribe.
    bool start();
    // Unsubscribes, drops what BlueZ has not answered yet, and sends the stop of every discovery
    // it started (BlueZ takes it before anything sent later on this bus).
    void stop();

private Q_SLOTS:
    void onInterfacesAdded(const QDBusMessage& message);
    void onInterfacesRemoved(const QDBusMessage& message);
    void onPropertiesChanged(const QDBusMessage& message);

private:
    // What the name rule needs to recompute the name when Name or Alias change alone.
    struct Known {
        bool hasName = false;
        QString name;
        QString alias;
    };

    void onSnapshot(QDBusPendingCallWatcher* call);
    void addDevice(const QString& path, const QVariantMap& properties);
    void addAdapter(const QString& path, const QVariantMap& properties);
    bool onOurAdapter(const QString& devicePath) const;
    void startDiscovery(const QString& adapterPath);
    bool subscribe(const char* interface, const char* signal, const QStringList& argumentMatch,
                   const char* slot, bool on);

    QDBusConnection bus_;
    QString service_;
    Sink sink_;
    bool subscribed_ = false;
    QHash<QString, Known> devices_;
    const QString adapterSetting_;
    QSet<QString> adapters_;    // the adapters whose devices are reported
    QSet<QString> discovering_; // asked to start, until BlueZ refuses
    QDBusPendingCallWatcher* snapshot_ = nullptr;
};

} // namespace pivora::platform
