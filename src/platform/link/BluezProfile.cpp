#include "platform/link/BluezProfile.h"

#include "platform/Logging.h"
#include "platform/devices/BluezObjects.h"
#include "platform/link/LinkError.h"
#include "platform/link/SdpEncoding.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <atomic>

namespace pivora::platform {

namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr quint16 kServiceClassIds = 0x0001, kProtocolDescriptors = 0x0004, kBrowseGroups = 0x0005;

QString attribute(quint16 id, const QString& value) {
    return QStringLiteral("<attribute id=\"0x%1\">%2</attribute>")
        .arg(id, 4, 16, QLatin1Char('0'))
        .arg(value);
}

} // namespace

BluezProfile::BluezProfile(QDBusConnection bus, QString service)
    : bus(std::move(bus)), service(std::move(service)) {}

BluezProfile::~BluezProfile() {
    unregister();
}

QString BluezProfile::serviceRecord(QUuid serviceId, quint8 channel,
                                    const SdpAttributes& attributes) {
    QString record = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><record>");
    record +=
        attribute(kServiceClassIds, QStringLiteral("<sequence><uuid value=\"%1\"/></sequence>")
                                        .arg(serviceId.toString(QUuid::WithoutBraces)));
    record += attribute(kProtocolDescriptors,
                        QStringLiteral("<sequence><sequence><uuid value=\"0x0100\"/></sequence>"
                                       "<sequence><uuid value=\"0x0003\"/>"
                                       "<uint8 value=\"0x%1\"/></sequence></sequence>")
                            .arg(channel, 2, 16, QLatin1Char('0')));
    record +=
        attribute(kBrowseGroups, QStringLiteral("<sequence><uuid value=\"0x1002\"/></sequence>"));
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (it.key() > 0xffff || it.key() == kServiceClassIds || it.key() == kProtocolDescriptors ||
            it.key() == kBrowseGroups)
            continue;
        const auto value = sdpElementXml(it.value());
        if (!value)
            throw LinkError(QStringLiteral("attribute %1 is no SDP data element").arg(it.key()));
        record += attribute(quint16(it.key()), *value);
    }
    return record + QStringLiteral("</record>");
}

void BluezProfile::registerService(QUuid serviceId, quint8 channel, const SdpAttributes& attributes,
                                   bool discoverable) {
    static std::atomic<int> counter{0};
    const QString record = serviceRecord(serviceId, channel, attributes);
    std::lock_guard lock(mutex);
    if (!profilePath.isEmpty())
        throw LinkError(QStringLiteral("the service is registered already"));
    const QString path = QStringLiteral("/org/pivora/profile%1").arg(++counter);
    // Without a Channel option BlueZ neither listens nor connects for this profile: our own
    // RFCOMM socket serves the channel the record names, and no profile object is called.
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/bluez"),
                                                       QStringLiteral("org.bluez.ProfileManager1"),
                                                       QStringLiteral("RegisterProfile"));
    call << QVariant::fromValue(QDBusObjectPath(path)) << serviceId.toString(QUuid::WithoutBraces)
         << QVariantMap{{QStringLiteral("ServiceRecord"), record},
                        {QStringLiteral("Role"), QStringLiteral("server")}};
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw LinkError(QStringLiteral("service registration refused: ") + reply.errorName() +
                        QLatin1Char(' ') + reply.errorMessage());
    profilePath = path;
    if (!discoverable)
        return;
    const auto objects = BluezObjects::managed(bus, service);
    // The adapter the service is served on, not merely the first one.
    const QString adapter = objects ? BluezObjects::servingAdapter(*objects) : QString();
    if (adapter.isEmpty() ||
        (*objects)[adapter][BluezObjects::Adapter].value(QStringLiteral("Discoverable")).toBool())
        return;
    // Phones that know us still connect when this fails; only inquiry would not find us.
    if (setDiscoverable(adapter, true))
        discoverableAdapter = adapter;
}

void BluezProfile::unregister() {
    std::lock_guard lock(mutex);
    if (!discoverableAdapter.isEmpty())
        setDiscoverable(std::exchange(discoverableAdapter, QString()), false);
    if (profilePath.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/bluez"),
                                                       QStringLiteral("org.bluez.ProfileManager1"),
                                                       QStringLiteral("UnregisterProfile"));
    call << QVariant::fromValue(QDBusObjectPath(std::exchange(profilePath, QString())));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qCDebug(lcLink) << "UnregisterProfile failed:" << reply.errorName() << reply.errorMessage();
}

bool BluezProfile::setDiscoverable(const QString& adapter, bool on) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, adapter, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call << BluezObjects::Adapter << QStringLiteral("Discoverable")
         << QVariant::fromValue(QDBusVariant(on));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    qCDebug(lcLink) << "setting" << adapter << "discoverable" << on
                    << "failed:" << reply.errorName() << reply.errorMessage();
    return false;
}

} // namespace pivora::platform
