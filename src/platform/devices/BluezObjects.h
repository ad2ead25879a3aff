// BlueZ's object tree as its object manager reports it, and the one rule for the name a device
// is shown by, for the device watcher and the RFCOMM link alike. Blocking D-Bus calls, safe from
// any thread that may block; the bus may be any connection (tests use a private one).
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
    // The path of the first powered adapter; empty when there is none.
    static QString poweredAdapter(const Objects& objects);
    // The path of the device with this Bluetooth address (any letter case); empty when none.
    static QString deviceWithAddress(const Objects& objects, const QString& address);

    // The name a device is shown by: its alias when set, else its name. A device without a
    // Name counts as unnamed, since BlueZ then makes the alias up from the address.
    static QString displayName(const QVariantMap& device);
    static QString displayName(bool hasName, const QString& name, const QString& alias);
};

} // namespace pivora::platform
