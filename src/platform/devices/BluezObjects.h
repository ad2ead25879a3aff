// BlueZ's object tree as its object manager reports it, the one rule for the name a device is
// shown by and the one for the adapter the link uses, for the device watcher and the RFCOMM link
// alike. Blocking D-Bus calls, safe from any thread that may block; the bus may be any
// connection (tests use a private one).
#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace pivora::platform {

class BluezObjects {
public:
    using Interfaces = QMap<QString, QVariantMap>; // interface name -> its properties
    using Objects = QMap<QString, Interfaces>;     // object path -> its interfaces

    static inline const QString Service = QStringLiteral("org.bluez");
    static inline const QString Adapter = QStringLiteral("org.bluez.Adapter1");
    static inline const QString Device = QStringLiteral("org.bluez.Device1");

    // Every object with its interfaces; empty when `service` could not be read.
    static std::optional<Objects> managed(const QDBusConnection& bus,
                                          const QString& service = Service);

    // Whether `service` on `bus` has at least one adapter; false when it is absent.
    static bool adapterPresent(const QDBusConnection& bus, const QString& service = Service);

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
};

} // namespace pivora::platform
