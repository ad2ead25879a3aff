// BlueZ's object tree as its object manager reports it, the one rule for the name a device is
// shown by and the one for the adapter the link uses, for the device watcher and the RFCOMM link
// alike; and the one way to wait for BlueZ's answer without blocking. The bus may be any
// connection (tests use a private one).
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <qcorotask.h>

namespace pivora::platform {

class BluezObjects {
public:
    using Interfaces = QMap<QString, QVariantMap>; // interface name -> its properties
    using Objects = QMap<QString, Interfaces>;     // object path -> its interfaces

    static inline const QString Service = QStringLiteral("org.bluez");
    static inline const QString Adapter = QStringLiteral("org.bluez.Adapter1");
    static inline const QString Device = QStringLiteral("org.bluez.Device1");

    // BlueZ's answer to `call` (an error reply when it gives none in time). The coroutine
    // resumes on the awaiting thread, which needs an event loop; nothing waits on the bus.
    static QCoro::Task<QDBusMessage> reply(QDBusConnection bus, QDBusMessage call);

    // Every object with its interfaces; empty when `service` could not be read. Awaited as
    // reply() is.
    static QCoro::Task<std::optional<Objects>> managedAsync(QDBusConnection bus,
                                                            QString service = Service);
    // The same, blocking until BlueZ answers: only for a thread that may wait (a pool thread).
    static std::optional<Objects> managed(const QDBusConnection& bus,
                                          const QString& service = Service);

    // PIVORA_BLUEZ_ADAPTER, the adapter the link keeps to: its name ("hci1") or its address.
    // Empty for any adapter.
    static QString adapterSetting();
    // Whether the adapter at `path` with these Adapter1 properties is the one `setting` names;
    // every adapter is, for an empty setting.
    static bool adapterMatches(const QString& path, const QVariantMap& adapter,
                               const QString& setting);
    // The adapter the link serves on: the powered adapter `setting` names or, with no setting,
    // the first powered one. Empty when there is none.
    static QString servingAdapter(const Objects& objects,
                                  const QString& setting = adapterSetting());
    // Whether the object at `path` is the adapter at `adapterPath` or one of its devices.
    static bool underAdapter(const QString& path, const QString& adapterPath);
    // The path of the device with this Bluetooth address (any letter case) among those of the
    // adapter `setting` names (any adapter for an empty setting); empty when none.
    static QString deviceWithAddress(const Objects& objects, const QString& address,
                                     const QString& setting = adapterSetting());

    // The name a device is shown by: its alias when set, else its name. A device without a
    // Name counts as unnamed, since BlueZ then makes the alias up from the address.
    static QString displayName(const QVariantMap& device);
    static QString displayName(bool hasName, const QString& name, const QString& alias);

    // How long BlueZ has to answer a call before it counts as failed.
    static constexpr int CallTimeoutMs = 5000;
};

} // namespace pivora::platform
