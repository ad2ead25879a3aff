#include "platform/devices/BluezWatchSession.h"

#include "platform/Logging.h"
#include "platform/bluez/BluezObjects.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <algorithm>

namespace {

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;

} // namespace

Q_DECLARE_METATYPE(InterfaceMap)
Q_DECLARE_METATYPE(ObjectMap)

namespace pivora::platform {

namespace {

void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ObjectMap>();
        return true;
    }();
    Q_UNUSED(once);
}

// The BlueZ properties that a device's information carries, under its own keys.
QVariantMap mappedProperties(const QVariantMap& bluez) {
    // Only keys present in the input are copied, so a partial change gives a partial result: a map
    // with just Connected yields just IsConnected, and one with just RSSI yields an empty map,
    // which onPropertiesChanged() does not report.
    QVariantMap mapped;
    if (bluez.contains(QStringLiteral("Address")))
        mapped.insert(DeviceProperty::DeviceAddress, bluez.value(QStringLiteral("Address")));
    if (bluez.contains(QStringLiteral("Connected")))
        mapped.insert(DeviceProperty::IsConnected,
                      bluez.value(QStringLiteral("Connected")).toBool());
    if (bluez.contains(QStringLiteral("Paired")))
        mapped.insert(DeviceProperty::IsPaired, bluez.value(QStringLiteral("Paired")).toBool());
    if (bluez.contains(QStringLiteral("Icon")))
        mapped.insert(DeviceProperty::IconName, bluez.value(QStringLiteral("Icon")).toString());
    return mapped;
}

} // namespace

BluezWatchSession::BluezWatchSession(QDBusConnection bus, QString service, Sink sink)
    : bus_(std::move(bus)), service_(std::move(service)), sink_(std::move(sink)),
      adapterSetting_(BluezObjects::adapterSetting()) {
    registerTypes();
}

// stop() clears the state it acts on, so running it again here after an explicit stop() does
// nothing more.
BluezWatchSession::~BluezWatchSession() {
    stop();
}

// Connects and disconnects through one place because QtDBus drops a subscription only when given
// the same arguments it was made with. argumentMatch is compared with the signal's leading string
// arguments, so {Device} lets through only property changes of the device interface. An empty path
// matches every object.
bool BluezWatchSession::subscribe(const char* interface, const char* signal,
                                  const QStringList& argumentMatch, const char* slot, bool on) {
    const QString iface = QString::fromLatin1(interface);
    const QString name = QString::fromLatin1(signal);
    // PropertiesChanged comes from each device's path; the manager's signals from the root.
    const QString path = iface == kProperties ? QString() : QStringLiteral("/");
    if (on)
        return bus_.connect(service_, path, iface, name, argumentMatch, QString(), this, slot);
    return bus_.disconnect(service_, path, iface, name, argumentMatch, QString(), this, slot);
}

bool BluezWatchSession::start() {
    // Subscribed before the snapshot, so nothing between the two is missed; what arrives twice
    // is recognised by its path.
    subscribed_ = subscribe("org.freedesktop.DBus.ObjectManager", "InterfacesAdded", {},
                            SLOT(onInterfacesAdded(QDBusMessage)), true) &&
                  subscribe("org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", {},
                            SLOT(onInterfacesRemoved(QDBusMessage)), true) &&
                  subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged",
                            {BluezObjects::Device}, SLOT(onPropertiesChanged(QDBusMessage)), true);
    if (!subscribed_) {
        qCWarning(lcPlatform) << "BlueZ watcher: cannot subscribe:" << bus_.lastError().message();
        stop();
        return false;
    }
    snapshot_ = new QDBusPendingCallWatcher(
        bus_.asyncCall(
            QDBusMessage::createMethodCall(service_, QStringLiteral("/"),
                                           QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                           QStringLiteral("GetManagedObjects")),
            BluezObjects::CallTimeoutMs),
        this);
    connect(snapshot_, &QDBusPendingCallWatcher::finished, this, &BluezWatchSession::onSnapshot);
    return true;
}

void BluezWatchSession::onSnapshot(QDBusPendingCallWatcher* call) {
    // Out of the children that stop() deletes: it is still emitting.
    call->setParent(nullptr);
    call->deleteLater();
    snapshot_ = nullptr;
    const QDBusPendingReply<ObjectMap> reply = *call;
    if (reply.isError()) {
        qCDebug(lcPlatform) << "GetManagedObjects failed:" << reply.error().name()
                            << reply.error().message();
        stop();
        sink_.aborted();
        return;
    }
    const ObjectMap objects = reply.value();
    // Adapters first: they decide which devices are ours.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it.value().contains(BluezObjects::Adapter))
            addAdapter(it.key().path(), it.value().value(BluezObjects::Adapter));
    }
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it.value().contains(BluezObjects::Device))
            addDevice(it.key().path(), it.value().value(BluezObjects::Device));
    }
    for (const QString& adapter : std::as_const(adapters_))
        startDiscovery(adapter);
    sink_.completed();
}

void BluezWatchSession::stop() {
    delete std::exchange(snapshot_, nullptr);
    if (subscribed_) {
        subscribe("org.freedesktop.DBus.ObjectManager", "InterfacesAdded", {},
                  SLOT(onInterfacesAdded(QDBusMessage)), false);
        subscribe("org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", {},
                  SLOT(onInterfacesRemoved(QDBusMessage)), false);
        subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged", {BluezObjects::Device},
                  SLOT(onPropertiesChanged(QDBusMessage)), false);
        subscribed_ = false;
    }
    // The starts' answers are of no more use.
    for (QDBusPendingCallWatcher* call : findChildren<QDBusPendingCallWatcher*>())
        delete call;
    // Sent, not awaited: BlueZ takes each after the start it ends (one still unanswered
    // included) and before anything sent later on this bus.
    for (const QString& adapter : std::as_const(discovering_))
        bus_.send(QDBusMessage::createMethodCall(service_, adapter, BluezObjects::Adapter,
                                                 QStringLiteral("StopDiscovery")));
    discovering_.clear();
    adapters_.clear();
    devices_.clear();
}

void BluezWatchSession::addAdapter(const QString& path, const QVariantMap& properties) {
    if (BluezObjects::adapterMatches(path, properties, adapterSetting_))
        adapters_.insert(path);
}

bool BluezWatchSession::onOurAdapter(const QString& devicePath) const {
    return std::any_of(adapters_.cbegin(), adapters_.cend(), [&](const QString& adapter) {
        return BluezObjects::underAdapter(devicePath, adapter);
    });
}

void BluezWatchSession::startDiscovery(const QString& adapterPath) {
    if (discovering_.contains(adapterPath))
        return;
    // RFCOMM needs classic Bluetooth; low-energy-only devices would only crowd the list. BlueZ
    // takes the filter before the start sent after it; a refused filter only widens the list.
    QDBusMessage filter = QDBusMessage::createMethodCall(
        service_, adapterPath, BluezObjects::Adapter, QStringLiteral("SetDiscoveryFilter"));
    filter.setArguments({QVariantMap{{QStringLiteral("Transport"), QStringLiteral("bredr")}}});
    bus_.send(filter);
    auto* call = new QDBusPendingCallWatcher(
        bus_.asyncCall(QDBusMessage::createMethodCall(service_, adapterPath, BluezObjects::Adapter,
                                                      QStringLiteral("StartDiscovery")),
                       BluezObjects::CallTimeoutMs),
        this);
    discovering_.insert(adapterPath);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, adapterPath, call] {
        call->deleteLater();
        // A powered-off adapter refuses; its known devices are still listed.
        if (call->isError()) {
            qCDebug(lcPlatform) << "StartDiscovery on" << adapterPath
                                << "failed:" << call->error().name() << call->error().message();
            discovering_.remove(adapterPath);
        }
    });
}

void BluezWatchSession::addDevice(const QString& path, const QVariantMap& properties) {
    if (devices_.contains(path) || !onOurAdapter(path))
        return;
    Known known;
    known.hasName = properties.contains(QStringLiteral("Name"));
    known.name = properties.value(QStringLiteral("Name")).toString();
    known.alias = properties.value(QStringLiteral("Alias")).toString();
    devices_.insert(path, known);

    QVariantMap mapped = mappedProperties(properties);
    const QString icon = mapped.take(DeviceProperty::IconName).toString();
    if (!mapped.contains(DeviceProperty::IsConnected))
        mapped.insert(DeviceProperty::IsConnected, false);
    sink_.added(DeviceInformation::create(
        path, BluezObjects::displayName(known.hasName, known.name, known.alias), mapped, icon));
}

void BluezWatchSession::onInterfacesAdded(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    const QString path = qdbus_cast<QDBusObjectPath>(args.at(0)).path();
    const InterfaceMap interfaces = qdbus_cast<InterfaceMap>(args.at(1));
    if (interfaces.contains(BluezObjects::Adapter)) {
        addAdapter(path, interfaces.value(BluezObjects::Adapter));
        if (adapters_.contains(path))
            startDiscovery(path);
    }
    if (interfaces.contains(BluezObjects::Device))
        addDevice(path, interfaces.value(BluezObjects::Device));
}

void BluezWatchSession::onInterfacesRemoved(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    const QString path = qdbus_cast<QDBusObjectPath>(args.at(0)).path();
    const QStringList interfaces = qdbus_cast<QStringList>(args.at(1));
    if (interfaces.contains(BluezObjects::Adapter)) {
        discovering_.remove(path);
        adapters_.remove(path);
    }
    if (interfaces.contains(BluezObjects::Device) && devices_.remove(path))
        sink_.removed(DeviceInformationUpdate{path, {}});
}

void BluezWatchSession::onPropertiesChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || args.at(0).toString() != BluezObjects::Device)
        return;
    const QString path = message.path();
    // Changes of a device not yet reported are dropped. The iterator stays valid below because
    // nothing is inserted into or removed from devices_ while it is used.
    auto known = devices_.find(path);
    if (known == devices_.end())
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(args.at(1));
    const QStringList invalidated =
        args.size() > 2 ? qdbus_cast<QStringList>(args.at(2)) : QStringList();

    QVariantMap mapped = mappedProperties(changed);
    // An invalid value tells DeviceInformation::Update() to remove the key.
    if (invalidated.contains(QStringLiteral("Icon")))
        mapped.insert(DeviceProperty::IconName, QVariant());
    // The computed names are compared, not the raw properties, so a changed Name or Alias that
    // leaves the shown name as it was adds no Name to the update. This must run before known is
    // modified.
    const QString before = BluezObjects::displayName(known->hasName, known->name, known->alias);
    if (changed.contains(QStringLiteral("Name"))) {
        known->hasName = true;
        known->name = changed.value(QStringLiteral("Name")).toString();
    }
    // Handled after the changed values, so invalidation wins if a message lists Name in both.
    if (invalidated.contains(QStringLiteral("Name"))) {
        known->hasName = false;
        known->name.clear();
    }
    if (changed.contains(QStringLiteral("Alias")))
        known->alias = changed.value(QStringLiteral("Alias")).toString();
    const QString after = BluezObjects::displayName(known->hasName, known->name, known->alias);
    if (after != before)
        mapped.insert(DeviceProperty::Name, after);

    // Signal strength and the like change all the time during discovery; they are not reported.
    if (!mapped.isEmpty())
        sink_.updated(DeviceInformationUpdate{path, mapped});
}

} // namespace pivora::platform
