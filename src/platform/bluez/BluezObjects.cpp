/*
 * Fetches a D-Bus service's object tree with one GetManagedObjects call and answers questions
 * about adapters and devices from that snapshot. The blocking and awaited fetches build the same
 * message and decode it in the same helper, so they differ only in how they wait. The lookups are
 * pure functions over the returned map: they make no calls and see no change that came after the
 * fetch. Their results follow the map's key order, which is the string order of object paths.
 */
#include "platform/bluez/BluezObjects.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <algorithm>
#include <qcorosignal.h>

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;

// The platform's category; this library stands below the one that defines it.
const QLoggingCategory& lcBluez() {
    static const QLoggingCategory category("pivora.platform", QtWarningMsg);
    return category;
}

} // namespace

Q_DECLARE_METATYPE(InterfaceMap)
Q_DECLARE_METATYPE(ObjectMap)

namespace pivora::platform {

namespace {

QDBusMessage managedObjectsCall(const QString& service) {
    // The static initialiser runs once per process, even when several threads make their first
    // call together.
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ObjectMap>();
        return true;
    }();
    Q_UNUSED(registered);
    return QDBusMessage::createMethodCall(service, QStringLiteral("/"),
                                          QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                          QStringLiteral("GetManagedObjects"));
}

// No value means the call failed; a successful reply without objects gives an empty map instead,
// so callers can tell the two apart.
std::optional<BluezObjects::Objects> objectsFrom(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcBluez) << "GetManagedObjects failed:" << reply.errorName()
                         << reply.errorMessage();
        return std::nullopt;
    }
    const ObjectMap objects = qdbus_cast<ObjectMap>(reply.arguments().constFirst());
    BluezObjects::Objects out;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it)
        out.insert(it.key().path(), it.value());
    return out;
}

} // namespace

// Both parameters are taken by value, so they live in the coroutine's frame across the suspension.
// A call that has already finished returns its reply without suspending.
QCoro::Task<QDBusMessage> BluezObjects::reply(QDBusConnection bus, QDBusMessage call) {
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, CallTimeoutMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

QCoro::Task<std::optional<BluezObjects::Objects>> BluezObjects::managedAsync(QDBusConnection bus,
                                                                             QString service) {
    if (!bus.isConnected())
        co_return std::nullopt;
    const QDBusMessage answer = co_await reply(bus, managedObjectsCall(service));
    co_return objectsFrom(answer);
}

std::optional<BluezObjects::Objects> BluezObjects::managed(const QDBusConnection& bus,
                                                           const QString& service) {
    if (!bus.isConnected())
        return std::nullopt;
    return objectsFrom(bus.call(managedObjectsCall(service), QDBus::Block, CallTimeoutMs));
}

// Surrounding spaces are trimmed, so a variable holding only blanks counts as no setting.
QString BluezObjects::adapterSetting() {
    return qEnvironmentVariable("PIVORA_BLUEZ_ADAPTER").trimmed();
}

bool BluezObjects::adapterMatches(const QString& path, const QVariantMap& adapter,
                                  const QString& setting) {
    if (setting.isEmpty())
        return true;
    // The name is the last part of the path, so "hci1" matches "/org/bluez/hci1". It is compared
    // with case, the address without.
    return path.section(QLatin1Char('/'), -1) == setting ||
           adapter.value(QStringLiteral("Address"))
                   .toString()
                   .compare(setting, Qt::CaseInsensitive) == 0;
}

QString BluezObjects::servingAdapter(const Objects& objects, const QString& setting) {
    // Path order decides between several powered adapters: hci0 comes before hci1, but hci10
    // before hci2.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto adapter = it.value().constFind(Adapter);
        if (adapter == it.value().cend() || !adapterMatches(it.key(), *adapter, setting))
            continue;
        // A missing Powered property reads as false, so such an adapter counts as off.
        if (adapter->value(QStringLiteral("Powered")).toBool())
            return it.key();
        if (!setting.isEmpty())
            return {}; // the named adapter is off; another one is not what was asked for
    }
    return {};
}

bool BluezObjects::underAdapter(const QString& path, const QString& adapterPath) {
    // The slash check keeps "/org/bluez/hci10/dev_X" from passing as a child of "/org/bluez/hci1".
    // Equality is tested first, so at() stays within the longer path. An empty adapter path must
    // be refused up front, because every absolute path would match it.
    return !adapterPath.isEmpty() &&
           (path == adapterPath ||
            (path.startsWith(adapterPath) && path.at(adapterPath.size()) == QLatin1Char('/')));
}

QString BluezObjects::deviceWithAddress(const Objects& objects, const QString& address,
                                        const QString& setting) {
    // Adapters are gathered in a first pass so that each device can be tested against them. Power
    // is not considered here, unlike in servingAdapter.
    QStringList adapters;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto adapter = it.value().constFind(Adapter);
        if (adapter != it.value().cend() && adapterMatches(it.key(), *adapter, setting))
            adapters.append(it.key());
    }
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto device = it.value().constFind(Device);
        if (device == it.value().cend() || device->value(QStringLiteral("Address"))
                                                   .toString()
                                                   .compare(address, Qt::CaseInsensitive) != 0)
            continue;
        // The same address can be listed under two adapters; the first path below an accepted
        // adapter wins.
        if (std::any_of(adapters.cbegin(), adapters.cend(),
                        [&](const QString& adapter) { return underAdapter(it.key(), adapter); }))
            return it.key();
    }
    return {};
}

QString BluezObjects::displayName(const QVariantMap& device) {
    return displayName(device.contains(QStringLiteral("Name")),
                       device.value(QStringLiteral("Name")).toString(),
                       device.value(QStringLiteral("Alias")).toString());
}

QString BluezObjects::displayName(bool hasName, const QString& name, const QString& alias) {
    // Presence is passed separately from the text: with no Name, an alias is ignored, while a Name
    // that is present but empty still lets the alias through.
    if (!hasName)
        return {};
    return alias.isEmpty() ? name : alias;
}

} // namespace pivora::platform
