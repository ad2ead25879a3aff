// Loopback backend of the RFCOMM client and server: the registry in the runtime folder and Unix
// stream sockets carrying the exact wire bytes.
#include "platform/link/LinkError.h"
#include "platform/link/LoopbackFaults.h"
#include "platform/link/LoopbackRegistry.h"
#include "platform/link/RfcommBackends.h"
#include "platform/link/RfcommClient.h"
#include "platform/link/RfcommServer.h"
#include "platform/link/SocketAcceptor.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <qcorotimer.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pivora::platform {

namespace {

// A device id is this prefix plus the registry's id: "loopback:abc" names the registry device
// "abc".
constexpr auto kIdPrefix = "loopback:";
// The one attribute that the AttributeMissing and AttributeType faults touch.
constexpr quint32 kServiceNameAttribute = 0x0100;
// An SDP element header: type 1, unsigned integer, in the upper five bits and size index 0, one
// byte, in the lower three, so 1 << 3 = 0x08.
constexpr char kUnsignedByteType = 0x08;

// The length is that of the encoded bytes, not of the characters. With `>=` one byte stays free
// for the terminator, which the zeroing supplies: Linux has 108 bytes here, so 107 is the longest
// path. On false the address is left as it was.
bool fillAddress(sockaddr_un& address, const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (native.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return true;
}

// Throws instead of returning -1, so callers use the result unchecked. They must close it on their
// own error paths.
int unixSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw LinkError(QStringLiteral("socket: ") + qt_error_string());
    return fd;
}

// A socket file outlives a process that ends without removing it, so its existence proves nothing.
// Connecting does: it fails when nobody listens behind the file. A live listener sees the probe as
// a connection that closes at once.
bool someoneListens(const sockaddr_un& address) {
    const int probe = unixSocket();
    const bool live =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return live;
}

// Holds no state: each call asks the registry and the fault switches afresh, so a change in either
// takes effect between two steps of the same connect.
class LoopbackClient final : public RfcommClient {
public:
    DeviceAccessStatus accessStatus(QString) override {
        return LoopbackFaults::isSet(LoopbackFault::AccessDenied) ? DeviceAccessStatus::DeniedByUser
                                                                  : DeviceAccessStatus::Allowed;
    }

    QCoro::Task<std::optional<BluetoothDevice>> deviceFromId(QString deviceId) override {
        // Answers on a later turn of the event loop, as the radio does, so a connect returns
        // to its caller at this first wait on both backends.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!deviceId.startsWith(QLatin1String(kIdPrefix)))
            throw LinkError(QStringLiteral("not a loopback device id: ") + deviceId);
        // Tested after the prefix, so a malformed id still throws while this fault is set.
        if (LoopbackFaults::isSet(LoopbackFault::NoDevice))
            co_return std::nullopt;
        // Cuts off the nine characters of the prefix: "loopback:abc" is looked up as "abc".
        const auto found = LoopbackRegistry::device(deviceId.mid(int(qstrlen(kIdPrefix))));
        if (!found)
            co_return std::nullopt;
        // HostName is the registry id, from which servicesForId and connect later find the service
        // and its socket. There is no adapter to name, so the last field stays empty.
        co_return BluetoothDevice{deviceId, found->name, found->id, QString()};
    }

    QCoro::Task<QList<RfcommDeviceService>> servicesForId(BluetoothDevice device, QUuid serviceId,
                                                          BluetoothCacheMode) override {
        // Holds one entry at most. Its attributes are left empty, since sdpRawAttributes reads
        // them from the registry when asked.
        QList<RfcommDeviceService> services;
        if (!LoopbackFaults::isSet(LoopbackFault::NoService) &&
            LoopbackRegistry::serviceAttributes(device.HostName, serviceId))
            services.append(
                {device.HostName, LoopbackRegistry::uuidText(serviceId), serviceId, {}, QString()});
        co_return services;
    }

    QCoro::Task<SdpAttributes> sdpRawAttributes(RfcommDeviceService service) override {
        // Read again now, not taken from `service`, so a service withdrawn since servicesForId
        // ends in a LinkError.
        auto attributes =
            LoopbackRegistry::serviceAttributes(service.ConnectionHostName, service.ServiceId);
        if (!attributes)
            throw LinkError(QStringLiteral("service is gone"));
        if (LoopbackFaults::isSet(LoopbackFault::AttributeMissing))
            attributes->remove(kServiceNameAttribute);
        // With both faults set the attribute is already gone, and the check keeps this one from
        // putting it back. The replacement is the bytes 08 01, the number 1 where a reader expects
        // text.
        if (LoopbackFaults::isSet(LoopbackFault::AttributeType) &&
            attributes->contains(kServiceNameAttribute))
            (*attributes)[kServiceNameAttribute] = QByteArray(1, kUnsignedByteType) + '\x01';
        co_return *attributes;
    }

    QCoro::Task<std::shared_ptr<StreamSocket>> connect(RfcommDeviceService service) override {
        if (LoopbackFaults::isSet(LoopbackFault::ConnectFail))
            throw LinkError(QStringLiteral("connect refused"));
        sockaddr_un target{};
        // Done before the socket is opened, so this throw has no descriptor to close.
        if (!fillAddress(target, LoopbackRegistry::socketPath(service.ConnectionHostName,
                                                              service.ServiceId)))
            throw LinkError(QStringLiteral("socket path too long"));
        const int fd = unixSocket();
        // Bound to a path that names our device, so the server can tell who is calling.
        LoopbackRegistry::publishLocalDevice();
        sockaddr_un self{};
        const QString selfPath =
            LoopbackRegistry::peerSocketPath(LoopbackRegistry::localDeviceId());
        // Must come before connect(), as the server gets the caller's address with the accepted
        // connection. Naming is optional: if the path is too long or bind() fails, the connection
        // goes ahead and the server sees an empty host name.
        if (fillAddress(self, selfPath))
            ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof(self));
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
        // Saved at once, as removing the file and closing the socket may both change errno.
        const int error = errno;
        QFile::remove(selfPath); // the address stays with the socket
        if (rc != 0) {
            ::close(fd);
            throw LinkError(QStringLiteral("connect: ") + qt_error_string(error));
        }
        co_return StreamSocket::adopt(fd, service.ConnectionHostName,
                                      LoopbackFaults::bytesPerSecond());
    }
};

// While bound, it owns a socket file whose path is made from the local device id and the service
// id. Clients work out the same path from a service they found, so nothing else has to be
// exchanged.
class LoopbackListener final : public StreamSocketListener {
public:
    ~LoopbackListener() override { Close(); }

    QCoro::Task<void> BindServiceNameAsync(QString serviceName, SocketProtectionLevel) override {
        // Unlike on BlueZ, the service name matters here, as it selects the path. Text that is no
        // UUID parses as null and is refused.
        const QUuid service(serviceName);
        if (service.isNull())
            throw LinkError(QStringLiteral("not a service id: ") + serviceName);
        path = LoopbackRegistry::socketPath(LoopbackRegistry::localDeviceId(), service);
        sockaddr_un address{};
        if (!fillAddress(address, path))
            throw LinkError(QStringLiteral("socket path too long"));
        // bind() fails on an existing path even if nobody listens there. A file left behind is
        // removed, while one with a live listener is kept and reported as already bound.
        if (QFile::exists(path)) {
            if (someoneListens(address))
                throw LinkError(QStringLiteral("service already bound: ") + path);
            QFile::remove(path);
        }
        const int fd = unixSocket();
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 8) != 0) {
            const QString why = qt_error_string();
            ::close(fd);
            throw LinkError(QStringLiteral("bind: ") + why);
        }
        accepting.start(
            fd,
            [](int client, const QByteArray& peer) -> std::shared_ptr<StreamSocket> {
                QString host;
                // A client that bound no path sends only the family field, 2 bytes on Linux, which
                // is just where sun_path begins. It fails this test and its host stays empty.
                if (peer.size() > qsizetype(offsetof(sockaddr_un, sun_path))) {
                    const auto* un = reinterpret_cast<const sockaddr_un*>(peer.constData());
                    // The path need not end in a zero byte, so the search for its end is limited
                    // to the bytes received.
                    const qsizetype max = peer.size() - qsizetype(offsetof(sockaddr_un, sun_path));
                    host = LoopbackRegistry::deviceIdFromSocketPath(
                        QFile::decodeName(QByteArray(un->sun_path, qstrnlen(un->sun_path, max))));
                }
                // No StreamSocket takes over the descriptor on this path, so it is closed here.
                // The null result is what makes ConnectionReceivedArgs::Socket() throw.
                if (LoopbackFaults::isSet(LoopbackFault::AcceptFail)) {
                    ::close(client);
                    return nullptr;
                }
                return StreamSocket::adopt(client, host, LoopbackFaults::bytesPerSecond());
            },
            onConnection);
        co_return;
    }

    void Close() override {
        // The removal depends on stop() because `path` is set before binding succeeds. After
        // "service already bound" the file belongs to another listener, and the destructor still
        // comes through here.
        if (accepting.stop())
            QFile::remove(path);
    }

private:
    QString path;
    SocketAcceptor accepting;
};

// Advertising here means an entry in the registry: StartAdvertising writes it, and StopAdvertising
// or the destructor takes it out.
class LoopbackProvider final : public RfcommServiceProvider {
public:
    explicit LoopbackProvider(QUuid id) { serviceId = id; }
    ~LoopbackProvider() override { StopAdvertising(); }

    // Started on the UI thread and stopped by a Disconnect on any thread.
    QCoro::Task<void> StartAdvertising(StreamSocketListener&, bool) override {
        if (LoopbackFaults::isSet(LoopbackFault::AdvertiseRefused))
            throw LinkError(QStringLiteral("advertising refused"));
        // Held to the end of the coroutine, which works because nothing is awaited below. A wait
        // added here would keep the mutex locked across it and might unlock it on another thread.
        std::lock_guard lock(mutex);
        deviceId = LoopbackRegistry::localDeviceId();
        // The device goes in before its service, and a failure of the first skips the second.
        // Either one throws with `advertising` still false.
        if (!LoopbackRegistry::publishLocalDevice() ||
            !LoopbackRegistry::publishService(deviceId, serviceId, attributes))
            throw LinkError(QStringLiteral("registry not writable"));
        advertising = true;
        co_return;
    }

    void StopAdvertising() override {
        std::lock_guard lock(mutex);
        // Clears the flag and tests its old value in one step, so a second stop, such as the
        // destructor's after an explicit one, leaves the registry alone.
        if (std::exchange(advertising, false))
            LoopbackRegistry::removeService(deviceId, serviceId);
    }

private:
    // Guards the two fields below.
    std::mutex mutex;
    bool advertising = false;
    QString deviceId;
};

} // namespace

std::shared_ptr<RfcommClient> RfcommClient::createLoopback() {
    return std::make_shared<LoopbackClient>();
}

std::shared_ptr<StreamSocketListener> createLoopbackListener() {
    return std::make_shared<LoopbackListener>();
}

std::shared_ptr<RfcommServiceProvider> createLoopbackProvider(QUuid serviceId) {
    if (LoopbackFaults::isSet(LoopbackFault::RadioOff))
        throw RadioOffError();
    return std::make_shared<LoopbackProvider>(serviceId);
}

std::optional<BluetoothDevice> loopbackDeviceFromHostName(const QString& hostName) {
    // A peer that bound no named address still gets a device, with no name.
    if (hostName.isEmpty())
        return BluetoothDevice{QLatin1String(kIdPrefix), QString(), QString(), QString()};
    // An id the registry does not know still gives a device, only without a name, where the BlueZ
    // counterpart returns nothing. Neither path through this function gives an empty result.
    const auto found = LoopbackRegistry::device(hostName);
    return BluetoothDevice{QLatin1String(kIdPrefix) + hostName, found ? found->name : QString(),
                           hostName, QString()};
}

} // namespace pivora::platform
