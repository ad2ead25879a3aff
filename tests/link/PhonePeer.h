// A scripted phone on the loopback link, as an outside script would play it: it writes its
// registry entries by hand and speaks raw bytes over a Unix socket. PhoneCamera publishes the
// camera service for remote mode; PhoneRemote connects to camera mode. Test thread only.
#pragma once

#include "platform/link/LoopbackRegistry.h"
#include "protocol/AppShared.h"
#include "support/QtTestSupport.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pivora::test {

inline QUuid serviceUuid() {
    return QUuid(QStringLiteral("70ABD09F-28EF-478E-A52B-BE0BFE2CF82B"));
}

inline QByteArray nameRecord() {
    return QByteArray("\x25\x16", 2) + "Bluetooth Chat Service";
}

inline void writeEntry(const QString& path, const QByteArray& json) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}

inline void publishDevice(const QString& id, const QString& name) {
    writeEntry(platform::LoopbackRegistry::rootPath() + "/" + id + ".device",
               R"({"name":")" + name.toUtf8() + R"("})");
}

// One end of a raw connection: collects what arrives, sends bytes as given.
class PeerSocket {
public:
    explicit PeerSocket(QLocalSocket* socket) : socket(socket) {
        QObject::connect(socket, &QLocalSocket::readyRead, socket,
                         [this] { received += this->socket->readAll(); });
    }
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }
    bool waitForBytes(qsizetype count,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        return waitUntil([&] { return received.size() >= count; }, deadline);
    }
    bool waitForClose() {
        return waitUntil([&] { return socket->state() == QLocalSocket::UnconnectedState; });
    }
    void close() { socket->disconnectFromServer(); }
    // Waits until nothing has arrived for a while, then forgets what came.
    void settleAndClear() {
        qsizetype seen = -1;
        while (seen != received.size()) {
            seen = received.size();
            spinFor(std::chrono::milliseconds(100));
        }
        received.clear();
    }

    QLocalSocket* socket;
    QByteArray received;
};

class PhoneCamera {
public:
    // Nothing published on the loopback link: the test hands over the connection it takes
    // elsewhere (an RFCOMM socket in the real-stack tier).
    struct Unpublished {};
    explicit PhoneCamera(Unpublished) {}

    explicit PhoneCamera(const QString& id = QStringLiteral("phone"),
                         const QString& name = QStringLiteral("Phone"),
                         std::optional<QByteArray> attribute = nameRecord())
        : id(id) {
        publishDevice(id, name);
        QByteArray attributes = attribute ? R"({"256":")" + attribute->toHex() + R"("})" : "{}";
        writeEntry(platform::LoopbackRegistry::serviceFilePath(id, serviceUuid()),
                   R"({"attributes":)" + attributes + "}");
        EXPECT_TRUE(server.listen(platform::LoopbackRegistry::socketPath(id, serviceUuid())));
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            if (auto* s = server.nextPendingConnection())
                connection = std::make_unique<PeerSocket>(s);
        });
    }
    QString deviceId() const { return QStringLiteral("loopback:") + id; }
    bool waitForConnection() {
        return waitUntil([&] { return connection != nullptr; });
    }

    QString id;
    QLocalServer server;
    std::unique_ptr<PeerSocket> connection;
};

class PhoneRemote {
public:
    // A connection made elsewhere (an RFCOMM socket in the real-stack tier), taken over.
    explicit PhoneRemote(int connectedFd) : connected(connectedFd >= 0) {
        auto* raw = new QLocalSocket(&owner);
        if (connectedFd >= 0)
            raw->setSocketDescriptor(connectedFd);
        connection = std::make_unique<PeerSocket>(raw);
    }

    // Connects to the camera service of device `cameraId` under the peer id `id`; with an
    // empty id it binds no address, as a caller with no device of its own.
    PhoneRemote(const QString& cameraId, const QString& id = QStringLiteral("phone"),
                const QString& name = QStringLiteral("Phone")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un self{}, target{};
        self.sun_family = target.sun_family = AF_UNIX;
        const QByteArray selfPath =
            id.isEmpty() ? QByteArray()
                         : QFile::encodeName(platform::LoopbackRegistry::peerSocketPath(id));
        const QByteArray targetPath =
            QFile::encodeName(platform::LoopbackRegistry::socketPath(cameraId, serviceUuid()));
        std::memcpy(self.sun_path, selfPath.constData(), size_t(selfPath.size()));
        std::memcpy(target.sun_path, targetPath.constData(), size_t(targetPath.size()));
        if (!id.isEmpty()) {
            publishDevice(id, name);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(self)), 0);
        }
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
        if (!id.isEmpty())
            QFile::remove(QFile::decodeName(selfPath));
        auto* raw = new QLocalSocket(&owner);
        raw->setSocketDescriptor(fd);
        connection = std::make_unique<PeerSocket>(raw);
    }

    bool connected = false;
    QObject owner;
    std::unique_ptr<PeerSocket> connection;
};

} // namespace pivora::test
