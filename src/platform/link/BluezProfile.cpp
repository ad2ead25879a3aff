#include "platform/link/BluezProfile.h"

#include "platform/Logging.h"
#include "platform/bluez/BluezObjects.h"
#include "platform/link/LinkError.h"
#include "platform/link/SdpEncoding.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <atomic>
#include <mutex>

namespace pivora::platform {

namespace {

const QString kProfileManager = QStringLiteral("org.bluez.ProfileManager1");
constexpr quint16 kServiceClassIds = 0x0001, kProtocolDescriptors = 0x0004, kBrowseGroups = 0x0005;

// Pads the id to four hex digits, so 4 becomes 0x0004. The value goes in unescaped and must
// already be XML; it is substituted last, so a percent marker inside it stays as it is.
QString attribute(quint16 id, const QString& value) {
    return QStringLiteral("<attribute id=\"0x%1\">%2</attribute>")
        .arg(id, 4, 16, QLatin1Char('0'))
        .arg(value);
}

// Discoverable mode is the adapter's, not ours: BlueZ keeps it after we are gone. A call that
// turns it off is only queued by send(), and a process that ends right after could lose it, so
// the application's end waits (boundedly) until the bus has answered a call queued behind it.
void sendBeforeTheEnd(const QDBusConnection& bus, const QDBusMessage& message) {
    bus.send(message);
    static std::mutex mutex;
    static QStringList connections;
    std::lock_guard lock(mutex);
    if (connections.contains(bus.name()))
        return;
    if (connections.isEmpty())
        qAddPostRoutine([] {
            QStringList names;
            {
                std::lock_guard lock(mutex);
                names = std::exchange(connections, {});
            }
            for (const QString& name : names) {
                const QDBusConnection bus(name);
                bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus.Peer"),
                                                        QStringLiteral("Ping")),
                         QDBus::Block, 2000);
            }
        });
    connections.append(bus.name());
}

} // namespace

// What a registration in flight shares with the profile. Withdrawals are sent, not awaited:
// nobody is left to hear BlueZ's answer.
struct BluezProfile::State {
    State(QDBusConnection bus, QString service)
        : bus(std::move(bus)), service(std::move(service)) {}

    const QDBusConnection bus;
    const QString service;
    std::mutex mutex;
    QString pendingPath;         // set while BlueZ has not answered the registration
    QString profilePath;         // set while registered
    QString discoverableAdapter; // set while we keep it discoverable

    QDBusMessage discoverableCall(const QString& adapter, bool on) const {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, adapter, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Set"));
        call << BluezObjects::Adapter << QStringLiteral("Discoverable")
             << QVariant::fromValue(QDBusVariant(on));
        return call;
    }
    void unregisterProfile(const QString& path) const {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, QStringLiteral("/org/bluez"), kProfileManager,
                                           QStringLiteral("UnregisterProfile"));
        call << QVariant::fromValue(QDBusObjectPath(path));
        bus.send(call);
    }
};

BluezProfile::BluezProfile(QDBusConnection bus, QString service)
    : state(std::make_shared<State>(std::move(bus), std::move(service))) {}

BluezProfile::~BluezProfile() {
    unregister();
}

QString BluezProfile::serviceRecord(QUuid serviceId, quint8 channel,
                                    const SdpAttributes& attributes) {
    QString record = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><record>");
    record +=
        attribute(kServiceClassIds, QStringLiteral("<sequence><uuid value=\"%1\"/></sequence>")
                                        .arg(serviceId.toString(QUuid::WithoutBraces)));
    // The protocol stack from the bottom up: L2CAP (0x0100), then RFCOMM (0x0003) with its channel
    // in two hex digits, so channel 10 is written 0x0a.
    record += attribute(kProtocolDescriptors,
                        QStringLiteral("<sequence><sequence><uuid value=\"0x0100\"/></sequence>"
                                       "<sequence><uuid value=\"0x0003\"/>"
                                       "<uint8 value=\"0x%1\"/></sequence></sequence>")
                            .arg(channel, 2, 16, QLatin1Char('0')));
    record +=
        attribute(kBrowseGroups, QStringLiteral("<sequence><uuid value=\"0x1002\"/></sequence>"));
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        // SDP attribute ids are 16 bits wide. Without the range test the cast below would turn key
        // 0x10001 into 0x0001, a second service class list.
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

QCoro::Task<void> BluezProfile::registerService(QUuid serviceId, quint8 channel,
                                                SdpAttributes attributes, bool discoverable) {
    static std::atomic<int> counter{0};
    // Held by the coroutine, so that BlueZ's answer finds the state after the profile is gone.
    const std::shared_ptr<State> s = state;
    const QString record = serviceRecord(serviceId, channel, attributes);
    const QString path = QStringLiteral("/org/pivora/profile%1").arg(++counter);
    {
        std::lock_guard lock(s->mutex);
        if (!s->profilePath.isEmpty() || !s->pendingPath.isEmpty())
            throw LinkError(QStringLiteral("the service is registered already"));
        s->pendingPath = path;
    }
    // Without a Channel option BlueZ neither listens nor connects for this profile: our own
    // RFCOMM socket serves the channel the record names, and no profile object is called.
    QDBusMessage call =
        QDBusMessage::createMethodCall(s->service, QStringLiteral("/org/bluez"), kProfileManager,
                                       QStringLiteral("RegisterProfile"));
    call << QVariant::fromValue(QDBusObjectPath(path)) << serviceId.toString(QUuid::WithoutBraces)
         << QVariantMap{{QStringLiteral("ServiceRecord"), record},
                        {QStringLiteral("Role"), QStringLiteral("server")}};
    const QDBusMessage reply = co_await BluezObjects::reply(s->bus, call);
    {
        std::lock_guard lock(s->mutex);
        const bool withdrawn = s->pendingPath != path;
        if (!withdrawn)
            s->pendingPath.clear();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            if (withdrawn)
                co_return;
            throw LinkError(QStringLiteral("service registration refused: ") + reply.errorName() +
                            QLatin1Char(' ') + reply.errorMessage());
        }
        if (withdrawn) {
            s->unregisterProfile(path);
            co_return;
        }
        s->profilePath = path;
    }
    if (!discoverable)
        co_return;
    const auto objects = co_await BluezObjects::managedAsync(s->bus, s->service);
    // The adapter the service is served on, not merely the first one.
    const QString adapter = objects ? BluezObjects::servingAdapter(*objects) : QString();
    if (adapter.isEmpty() ||
        (*objects)[adapter][BluezObjects::Adapter].value(QStringLiteral("Discoverable")).toBool())
        co_return;
    {
        std::lock_guard lock(s->mutex);
        if (s->profilePath != path)
            co_return; // withdrawn meanwhile
        // Claimed before BlueZ answers, so that an unregister() meanwhile turns it off again.
        s->discoverableAdapter = adapter;
    }
    // Phones that know us still connect when this fails; only inquiry would not find us.
    const QDBusMessage set =
        co_await BluezObjects::reply(s->bus, s->discoverableCall(adapter, true));
    if (set.type() == QDBusMessage::ReplyMessage)
        co_return;
    qCDebug(lcLink) << "making" << adapter << "discoverable failed:" << set.errorName()
                    << set.errorMessage();
    std::lock_guard lock(s->mutex);
    if (s->discoverableAdapter == adapter)
        s->discoverableAdapter.clear();
}

void BluezProfile::unregister() {
    State& s = *state;
    std::lock_guard lock(s.mutex);
    if (!s.discoverableAdapter.isEmpty())
        sendBeforeTheEnd(
            s.bus, s.discoverableCall(std::exchange(s.discoverableAdapter, QString()), false));
    s.pendingPath.clear(); // a registration in flight withdraws itself once BlueZ answers
    if (!s.profilePath.isEmpty())
        s.unregisterProfile(std::exchange(s.profilePath, QString()));
}

} // namespace pivora::platform
