// BlueZ backend of the RFCOMM client and server. QtBluetooth finds services with their SDP
// records; BlueZ's D-Bus objects give adapters and device names, and its profile manager takes
// our record; the streams are kernel RFCOMM sockets, so both backends hand the link the same
// kind of descriptor.
#include "platform/Logging.h"
#include "platform/bluez/BluezObjects.h"
#include "platform/link/BluezProfile.h"
#include "platform/link/LinkError.h"
#include "platform/link/RfcommBackends.h"
#include "platform/link/RfcommClient.h"
#include "platform/link/RfcommServer.h"
#include "platform/link/SdpEncoding.h"
#include "platform/link/SocketAcceptor.h"

#include <QBluetoothAddress>
#include <QBluetoothServiceDiscoveryAgent>
#include <QBluetoothServiceInfo>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QtConcurrent>
#include <cerrno>
#include <qcorofuture.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pivora::platform {

namespace {

// The kernel's RFCOMM socket interface, declared here so the build needs no extra headers.
constexpr int kAfBluetooth = 31;
constexpr int kBtProtoRfcomm = 3;
constexpr int kSolBluetooth = 274;
constexpr int kBtSecurity = 4;
constexpr quint8 kBtSecurityMedium = 2; // encrypted, unauthenticated keys allowed

// Six address bytes, lowest first: for AA:BB:CC:DD:EE:FF, b[0] is 0xFF and b[5] is 0xAA. Being
// plain bytes, it needs no alignment and sits directly behind the family field in SockAddrRc.
struct BdAddr {
    quint8 b[6];
};
// Passed by pointer to bind(), connect() and getsockname(), so field order and size must match the
// kernel's. The fields take 2 + 6 + 1 = 9 bytes, and the two-byte alignment of the family pads
// them to the 10 asserted below.
struct SockAddrRc {
    sa_family_t family;
    BdAddr address;
    quint8 channel;
};
static_assert(sizeof(SockAddrRc) == 10, "layout of the kernel's sockaddr_rc");
struct BtSecurity {
    quint8 level;
    quint8 keySize;
};

// Byte i takes bits 8*i and up of the number: 0xAABBCCDDEEFF gives 0xFF at i = 0 and 0xAA at i =
// 5. A null address becomes six zero bytes, which bind() reads as any adapter.
BdAddr toBdAddr(const QBluetoothAddress& address) {
    BdAddr out{};
    const quint64 value = address.toUInt64();
    for (int i = 0; i < 6; ++i)
        out.b[i] = quint8(value >> (8 * i)); // the kernel keeps addresses little-endian
    return out;
}

// The reverse of toBdAddr. It starts at b[5], the highest byte, and each later byte pushes the
// earlier ones up by eight bits, so b[0] ends lowest.
QBluetoothAddress fromBdAddr(const BdAddr& address) {
    quint64 value = 0;
    for (int i = 5; i >= 0; --i)
        value = value << 8 | address.b[i];
    return QBluetoothAddress(value);
}

// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" -> AA:BB:CC:DD:EE:FF
std::optional<QBluetoothAddress> addressFromPath(const QString& path) {
    // Anchored at both ends, so an adapter path or an object below a device does not pass for a
    // device. Compiled once and kept for later calls.
    static const QRegularExpression pattern(
        QStringLiteral("^/org/bluez/hci[0-9]+/dev_([0-9A-Fa-f]{2}(?:_[0-9A-Fa-f]{2}){5})$"));
    const auto match = pattern.match(path);
    if (!match.hasMatch())
        return std::nullopt;
    return QBluetoothAddress(match.captured(1).replace(u'_', u':'));
}

// Qt hands over decoded values, while the link expects SDP bytes, so each attribute is encoded
// again. One that encodes to nothing is left out, so a reader finds it absent instead of present
// with an empty value.
SdpAttributes rawAttributes(const QBluetoothServiceInfo& info) {
    SdpAttributes out;
    for (quint16 id : info.attributes()) {
        const QByteArray raw = encodeSdpElement(info.attribute(id));
        if (!raw.isEmpty())
            out.insert(id, raw);
    }
    return out;
}

// Keeps no state between calls but the bus. The adapter's address travels with the data instead:
// deviceFromId puts it in LocalHostName, servicesForId searches from it and copies it to each
// service, and connect binds to it.
class BluezClient final : public RfcommClient {
public:
    explicit BluezClient(QDBusConnection bus) : bus(std::move(bus)) {}

    // Linux grants every desktop app the adapter; there is no per-device consent.
    DeviceAccessStatus accessStatus(QString) override { return DeviceAccessStatus::Allowed; }

    QCoro::Task<std::optional<BluetoothDevice>> deviceFromId(QString deviceId) override {
        // The form is checked before any D-Bus call, which separates the two failures: a malformed
        // id throws, a well-formed one that the bus cannot answer for gives an empty result.
        const auto address = addressFromPath(deviceId);
        if (!address)
            throw LinkError(QStringLiteral("not a BlueZ device path: ") + deviceId);
        QDBusMessage call = QDBusMessage::createMethodCall(
            BluezObjects::Service, deviceId, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("GetAll"));
        call << BluezObjects::Device;
        const QDBusPendingReply<QVariantMap> reply = co_await BluezObjects::reply(bus, call);
        if (reply.isError())
            co_return std::nullopt;
        // The device is reached through the adapter that found it, as SDP and the socket must
        // be when the machine has more than one.
        QString adapter =
            qdbus_cast<QDBusObjectPath>(reply.value().value(QStringLiteral("Adapter"))).path();
        // Without the property the adapter is taken from the path by dropping its last part:
        // "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" becomes "/org/bluez/hci0".
        if (adapter.isEmpty())
            adapter = deviceId.section(QLatin1Char('/'), 0, -2);
        QDBusMessage get = QDBusMessage::createMethodCall(
            BluezObjects::Service, adapter, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << BluezObjects::Adapter << QStringLiteral("Address");
        const QDBusPendingReply<QDBusVariant> local = co_await BluezObjects::reply(bus, get);
        QString localHost;
        // Not fatal: localHost stays empty, which means any adapter, and the device is still
        // returned.
        if (local.isError())
            qCDebug(lcLink) << "no address for adapter" << adapter << local.error().message();
        else
            localHost = QBluetoothAddress(local.value().variant().toString()).toString();
        co_return BluetoothDevice{deviceId, BluezObjects::displayName(reply.value()),
                                  address->toString(), localHost};
    }

    QCoro::Task<QList<RfcommDeviceService>> servicesForId(BluetoothDevice device, QUuid serviceId,
                                                          BluetoothCacheMode) override {
        // A null address stands for BlueZ's default adapter.
        QBluetoothServiceDiscoveryAgent agent{QBluetoothAddress(device.LocalHostName)};
        if (!agent.setRemoteAddress(QBluetoothAddress(device.HostName)))
            throw LinkError(QStringLiteral("service discovery unavailable"));
        agent.setUuidFilter(QBluetoothUuid(serviceId));
        // Turns the agent's signals into something to await. The promise and the agent live in the
        // coroutine frame, so the references the lambdas capture hold across the wait. Should both
        // signals arrive, the second finish() does nothing.
        QPromise<void> done;
        done.start();
        QFuture<void> finished = done.future();
        QObject::connect(&agent, &QBluetoothServiceDiscoveryAgent::finished, &agent,
                         [&done] { done.finish(); });
        QObject::connect(&agent, &QBluetoothServiceDiscoveryAgent::errorOccurred, &agent,
                         [&done] { done.finish(); });
        // A full discovery asks the device itself each time: nothing is served from a cache.
        agent.start(QBluetoothServiceDiscoveryAgent::FullDiscovery);
        co_await finished;
        // An error ends the wait just as a normal finish does, so this loop works on whatever was
        // found until then. A failed search therefore looks like a device without the service, not
        // like an exception.
        QList<RfcommDeviceService> services;
        for (const QBluetoothServiceInfo& info : agent.discoveredServices()) {
            if (info.socketProtocol() != QBluetoothServiceInfo::RfcommProtocol ||
                info.serverChannel() <= 0)
                continue;
            // The channel travels as text, such as "5", and connect() parses it back. The
            // attributes are stored now, so sdpRawAttributes can answer without asking the device
            // again.
            services.append({device.HostName, QString::number(info.serverChannel()), serviceId,
                             rawAttributes(info), device.LocalHostName});
        }
        co_return services;
    }

    QCoro::Task<SdpAttributes> sdpRawAttributes(RfcommDeviceService service) override {
        co_return service.Attributes;
    }

    QCoro::Task<std::shared_ptr<StreamSocket>> connect(RfcommDeviceService service) override {
        const QBluetoothAddress address(service.ConnectionHostName);
        bool ok = false;
        // RFCOMM server channels run from 1 to 30. The check also makes the later narrowing to
        // quint8 lossless, and text that is no number is caught by `ok`.
        const uint channel = service.ConnectionServiceName.toUInt(&ok);
        if (address.isNull() || !ok || channel == 0 || channel > 30)
            throw LinkError(QStringLiteral("bad RFCOMM address"));
        const QBluetoothAddress local(service.LocalHostName);
        // connect() blocks for the page-in; it runs on the pool and is awaited here.
        QFuture<int> connecting = QtConcurrent::run([address, channel, local]() -> int {
            // The worker answers with one int: a descriptor, zero or above, or a negated errno.
            // ECONNREFUSED, 111, comes back as -111 and is negated again for the message. errno
            // belongs to the thread, so the awaiting side could not read it itself.
            const int fd = ::socket(kAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, kBtProtoRfcomm);
            if (fd < 0)
                return -errno;
            // Unbound, the kernel takes the first adapter that is up, whichever found the device.
            const SockAddrRc source{kAfBluetooth, toBdAddr(local), 0};
            if (!local.isNull() &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0) {
                // Saved first, because close() may overwrite errno.
                const int error = errno;
                ::close(fd);
                return -error;
            }
            SockAddrRc target{kAfBluetooth, toBdAddr(address), quint8(channel)};
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
                const int error = errno;
                ::close(fd);
                return -error;
            }
            return fd;
        });
        const int fd = co_await connecting;
        if (fd < 0)
            throw LinkError(QStringLiteral("RFCOMM connect: ") + qt_error_string(-fd));
        co_return StreamSocket::adopt(fd, address.toString());
    }

private:
    const QDBusConnection bus;
};

// Binding has to come before advertising: BindServiceNameAsync learns the channel from the kernel,
// and BluezProvider reads it from here to put it in the service record.
class BluezListener final : public StreamSocketListener {
public:
    explicit BluezListener(QDBusConnection bus) : bus(std::move(bus)) {}
    ~BluezListener() override { Close(); }

    QCoro::Task<void> BindServiceNameAsync(QString, SocketProtectionLevel level) override {
        // Channel 0: the kernel picks a free channel at listen(), which we then advertise.
        // Bound to no address, it listens on every adapter.
        SockAddrRc any{kAfBluetooth, BdAddr{}, 0};
        // Only a configured adapter costs a D-Bus query. Otherwise the address stays all zero and
        // the code goes on to the socket without waiting.
        if (!BluezObjects::adapterSetting().isEmpty()) {
            const auto objects = co_await BluezObjects::managedAsync(bus);
            const QString adapter = objects ? BluezObjects::servingAdapter(*objects) : QString();
            if (adapter.isEmpty())
                throw LinkError(QStringLiteral("the adapter PIVORA_BLUEZ_ADAPTER names is off"));
            any.address = toBdAddr(QBluetoothAddress((*objects)[adapter][BluezObjects::Adapter]
                                                         .value(QStringLiteral("Address"))
                                                         .toString()));
        }
        const int fd = ::socket(kAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, kBtProtoRfcomm);
        if (fd < 0)
            throw LinkError(QStringLiteral("RFCOMM socket: ") + qt_error_string());
        // Set before listen(), so that the level is in place before a client can connect.
        // PlainSocket leaves the kernel's default.
        if (level == SocketProtectionLevel::BluetoothEncryptionAllowNullAuthentication) {
            const BtSecurity security{kBtSecurityMedium, 0};
            ::setsockopt(fd, kSolBluetooth, kBtSecurity, &security, sizeof(security));
        }
        // The order matters: the channel is still 0 after bind() and is chosen in listen(), so
        // getsockname() must come last. It overwrites `any` with the real address.
        socklen_t length = sizeof(any);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0 ||
            ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
            // Taken before close(), which may change the errno that this text is made from.
            const QString why = qt_error_string();
            ::close(fd);
            throw LinkError(QStringLiteral("RFCOMM listen: ") + why);
        }
        // Reached only once the socket listens. If binding fails, the field keeps its 0 and
        // StartAdvertising refuses the listener.
        channel = any.channel;
        // The first lambda turns an accepted descriptor and its raw peer address into a stream;
        // onConnection is handed over here, so a handler set later would come too late for this
        // call.
        accepting.start(
            fd,
            [](int client, const QByteArray& peer) {
                QString host;
                // The bytes are read as a SockAddrRc only if there are enough of them; a shorter
                // address leaves the host name empty.
                if (peer.size() >= qsizetype(sizeof(SockAddrRc)))
                    host =
                        fromBdAddr(reinterpret_cast<const SockAddrRc*>(peer.constData())->address)
                            .toString();
                return StreamSocket::adopt(client, host);
            },
            onConnection);
        co_return;
    }

    void Close() override { accepting.stop(); }

    // 0 until bound, then the channel to advertise.
    quint8 channel = 0;

private:
    const QDBusConnection bus;
    SocketAcceptor accepting;
};

// Ties a service id and its attributes to a bound BluezListener and leaves the registration with
// BlueZ to the profile.
class BluezProvider final : public RfcommServiceProvider {
public:
    BluezProvider(QUuid id, QDBusConnection bus) : profile(std::move(bus), BluezObjects::Service) {
        serviceId = id;
    }

    QCoro::Task<void> StartAdvertising(StreamSocketListener& listener,
                                       bool radioDiscoverable) override {
        // The channel is not part of the StreamSocketListener interface, so the listener must be
        // this backend's own. A null cast and an unbound listener end in the same error, before
        // the first wait.
        auto* bluez = dynamic_cast<BluezListener*>(&listener);
        if (!bluez || bluez->channel == 0)
            throw LinkError(QStringLiteral("listener is not bound"));
        // The attributes go out as they stand at this call, so SdpRawAttributes() has to be filled
        // in beforehand.
        co_await profile.registerService(serviceId, bluez->channel, attributes, radioDiscoverable);
    }

    void StopAdvertising() override { profile.unregister(); }

private:
    BluezProfile profile;
};

} // namespace

std::shared_ptr<RfcommClient> RfcommClient::createBluez(const QDBusConnection& bus) {
    return std::make_shared<BluezClient>(bus);
}

std::shared_ptr<StreamSocketListener> createBluezListener(QDBusConnection bus) {
    return std::make_shared<BluezListener>(std::move(bus));
}

// Checks for a usable adapter before building the provider, so a radio that is off shows up at
// creation and not at advertising. No answer from the bus counts as radio off too.
QCoro::Task<std::shared_ptr<RfcommServiceProvider>> createBluezProvider(QUuid serviceId,
                                                                        QDBusConnection bus) {
    const auto objects = co_await BluezObjects::managedAsync(bus);
    if (!objects || BluezObjects::servingAdapter(*objects).isEmpty())
        throw RadioOffError();
    co_return std::make_shared<BluezProvider>(serviceId, std::move(bus));
}

std::optional<BluetoothDevice> bluezDeviceFromHostName(const QString& hostName,
                                                       const QDBusConnection& bus) {
    // Text that is not an address and the all-zero address both parse as null, and both end here
    // without a bus call.
    const QBluetoothAddress address(hostName);
    if (address.isNull())
        return std::nullopt;
    // On a pool thread, which may wait.
    const auto objects = BluezObjects::managed(bus);
    if (!objects)
        return std::nullopt;
    // The lookup uses the parsed address printed again, so a lower-case host name is found as
    // well. The result keeps the host name as the caller wrote it.
    const QString path = BluezObjects::deviceWithAddress(*objects, address.toString());
    if (path.isEmpty())
        return std::nullopt;
    return BluetoothDevice{path, BluezObjects::displayName((*objects)[path][BluezObjects::Device]),
                           hostName, QString()};
}

} // namespace pivora::platform
