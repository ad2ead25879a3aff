#include "platform/ui/SingleInstance.h"

#include "platform/Logging.h"
#include "platform/runtime/ClockTimer.h"
#include "platform/runtime/UserRuntimeFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace pivora::platform {

namespace {
// A launch message is one JSON array of strings and a newline; the running instance closes the
// connection once it has read it, which is the sender's acknowledgement.
constexpr int kConnectMs = 1000;
constexpr int kAckMs = 3000;
constexpr qint64 kMaxMessage = 1 << 20;

// The account on the other end, as the kernel recorded it at connect or listen.
std::optional<uid_t> peerUid(qintptr fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

bool isOurs(const QLocalSocket& socket) {
    return peerUid(socket.socketDescriptor()) == ::geteuid();
}
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultPath(QString* problem) {
    const auto folder = UserRuntimeFolder::find();
    if (problem)
        *problem = folder.problem;
    return folder.path.isEmpty() ? QString() : folder.path + QStringLiteral("/pivora.instance");
}

bool SingleInstance::handOver(const QStringList& arguments) {
    if (path_.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    if (!isOurs(socket)) {
        qCWarning(lcApp) << "not handing the launch over:" << path_ << "is held by another user";
        return false;
    }
    const QByteArray message =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(kAckMs))
        return false;
    // Taken once the running instance has read the message and closed the connection.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kAckMs);
    return socket.state() == QLocalSocket::UnconnectedState;
}

bool SingleInstance::listen(std::function<void(const QStringList&)> handler) {
    handler_ = std::move(handler);
    if (path_.isEmpty())
        return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // Left behind by an instance that did not end cleanly: nothing answers on it.
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_)) {
            qCWarning(lcApp) << "single-instance socket unavailable:" << server_->errorString();
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::receive);
    return true;
}

void SingleInstance::receive() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!isOurs(*socket)) {
            qCWarning(lcApp) << "ignored a launch from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, guard] {
            if (!guard)
                return;
            if (!guard->canReadLine()) {
                if (guard->bytesAvailable() > kMaxMessage)
                    guard->disconnectFromServer();
                return;
            }
            const QByteArray line = guard->readLine(kMaxMessage);
            guard->disconnectFromServer();
            const auto doc = QJsonDocument::fromJson(line);
            QStringList arguments;
            for (const auto& value : doc.array())
                arguments << value.toString();
            if (handler_)
                handler_(arguments);
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read(); // bytes that came with the connection raise no readyRead of their own
        // Read first: a message may have come with this turn of a busy loop.
        ClockTimer::singleShot(kIdleTimeout, socket, [guard, read] {
            read();
            if (guard && guard->state() != QLocalSocket::UnconnectedState) {
                guard->abort();
                guard->deleteLater();
            }
        });
    }
}

} // namespace pivora::platform
