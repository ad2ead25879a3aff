// The other end of a real RFCOMM link, played by the test with raw kernel sockets, as the
// loopback tests play it with Unix ones: a phone that connects to camera mode, and a camera app
// that listens with its record registered through BlueZ's profile manager. Each connection is
// handed over as a PeerSocket, so the loopback tests' byte checks apply as they are.
// Test thread only.
#pragma once

#include "PhonePeer.h"
#include "VmStack.h"
#include "platform/link/BluezProfile.h"

#include <QBluetoothAddress>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

namespace pivora::test::vm {

constexpr int kAfBluetooth = 31;
constexpr int kBtProtoRfcomm = 3;

struct SockAddrRc {
    sa_family_t family = kAfBluetooth;
    quint8 address[6] = {};
    quint8 channel = 0;
};

inline SockAddrRc rfcommAddress(const QString& address, int channel) {
    SockAddrRc out;
    const quint64 value = QBluetoothAddress(address).toUInt64();
    for (int i = 0; i < 6; ++i)
        out.address[i] = quint8(value >> (8 * i)); // little-endian, as the kernel keeps it
    out.channel = quint8(channel);
    return out;
}

// A socket from `from` (our adapter's address) connected to `channel` on `to`; -errno when the
// connection fails. Blocks for the page-in.
inline int connectRfcomm(const QString& from, const QString& to, int channel) {
    const int fd = ::socket(kAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, kBtProtoRfcomm);
    if (fd < 0)
        return -errno;
    const SockAddrRc source = rfcommAddress(from, 0);
    const SockAddrRc target = rfcommAddress(to, channel);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

// The camera channel camera mode listens on, as the kernel lists it; -1 when none does yet.
inline int cameraChannel(std::chrono::milliseconds deadline = 30s) {
    int channel = -1;
    waitUntil(
        [&] {
            const auto channels = listeningChannels(Stack::get().cameraAddress);
            channel = channels.isEmpty() ? -1 : channels.constFirst();
            return channel > 0;
        },
        deadline);
    return channel;
}

// A phone on the remote controller connected to camera mode's channel.
inline std::unique_ptr<PhoneRemote> rfcommPhone(int channel) {
    const Stack& stack = Stack::get();
    int fd = -1;
    // The first page-in after a link went down is now and then refused while the controllers
    // still tear the old one down.
    waitUntil(
        [&] {
            fd = connectRfcomm(stack.remoteAddress, stack.cameraAddress, channel);
            return fd >= 0 || (fd != -ECONNREFUSED && fd != -EBUSY && fd != -EAGAIN);
        },
        20s);
    EXPECT_GE(fd, 0) << "RFCOMM connect: " << std::strerror(-fd);
    return std::make_unique<PhoneRemote>(fd);
}

// A camera app on the camera controller: an RFCOMM listener and the camera service's record,
// published for as long as it lives. Each connection goes to `accepted`.
class RfcommCameraApp {
public:
    explicit RfcommCameraApp(std::function<void(int fd)> accepted)
        : accepted(std::move(accepted)),
          profile(QDBusConnection::systemBus(), QStringLiteral("org.bluez")) {
        fd = ::socket(kAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, kBtProtoRfcomm);
        SockAddrRc self = rfcommAddress(Stack::get().cameraAddress, 0);
        socklen_t length = sizeof(self);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof(self)) != 0 ||
            ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
            ADD_FAILURE() << "RFCOMM listen: " << std::strerror(errno);
            return;
        }
        channel = self.channel;
        try {
            run(profile.registerService(serviceUuid(), quint8(channel), {{0x100, nameRecord()}},
                                        false));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the record was refused: " << e.what();
        }
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                this->accepted(client);
        });
    }
    ~RfcommCameraApp() {
        notifier.reset();
        profile.unregister();
        if (fd >= 0)
            ::close(fd);
    }
    RfcommCameraApp(const RfcommCameraApp&) = delete;
    RfcommCameraApp& operator=(const RfcommCameraApp&) = delete;

    int channel = 0;

private:
    std::function<void(int)> accepted;
    platform::BluezProfile profile;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

// A connected socket as the loopback tests' peers hold theirs.
inline std::unique_ptr<PeerSocket> peerOf(int fd, QObject* owner) {
    auto* socket = new QLocalSocket(owner);
    socket->setSocketDescriptor(fd);
    return std::make_unique<PeerSocket>(socket);
}

} // namespace pivora::test::vm
