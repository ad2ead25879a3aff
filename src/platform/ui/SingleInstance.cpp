#include "platform/ui/SingleInstance.h"

#include "platform/Logging.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <unistd.h>

namespace pivora::platform {

namespace {
// A launch message is one JSON array of strings and a newline; the running instance closes the
// connection once it has read it, which is the sender's acknowledgement.
constexpr int kConnectMs = 1000;
constexpr int kAckMs = 3000;
constexpr qint64 kMaxMessage = 1 << 20;
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/pivora.instance");
    return QDir::tempPath() + QStringLiteral("/pivora-%1.instance").arg(::getuid());
}

bool SingleInstance::handOver(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kConnectMs))
        return false;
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
    }
}

} // namespace pivora::platform
