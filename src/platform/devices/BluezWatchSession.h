// One run of the BlueZ device watcher, from Start to Stop: the D-Bus subscriptions, the adapters
// whose discovery it started and the devices it has reported. With PIVORA_BLUEZ_ADAPTER set, only
// that adapter's devices and discovery. Lives on the watcher's event thread, created and deleted
// there by DeviceWatcherBluez.
#pragma once

#include "platform/devices/DeviceInformation.h"

#include <QDBusConnection>
#include <QDBusMessage>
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
    };

    BluezWatchSession(QDBusConnection bus, QString service, Sink sink);
    ~BluezWatchSession() override;

    // Subscribes, reports every present device and starts discovery; false when BlueZ could
    // not be read.
    bool start();
    // Unsubscribes and stops the discovery it started.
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
    QSet<QString> adapters_; // the adapters whose devices are reported
    QSet<QString> discovering_;
};

} // namespace pivora::platform
