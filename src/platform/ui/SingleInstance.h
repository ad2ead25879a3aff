// One running app per user session: the first instance listens on a local socket in the user's
// runtime folder; a later one hands its launch arguments over it and exits. Both ends check that
// the other is the same user. UI thread; owned by Application::Start for the life of the event
// loop.
#pragma once

#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>

class QLocalServer;

namespace pivora::platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // pivora.instance in the user's runtime folder (UserRuntimeFolder), so a process with a
    // runtime folder of its own is an instance of its own. Empty, with the reason in `problem`,
    // when that folder is refused; an instance with no path hands nothing over and listens to
    // nothing.
    static QString defaultPath(QString* problem = nullptr);

    // True when a running instance of this user took the arguments: this process is not needed.
    bool handOver(const QStringList& arguments);

    // Becomes the running instance; `handler` gets each later launch's arguments on this
    // thread. False when the socket cannot be made (the app then runs without hand-over).
    // Connections from other users are closed unread, and so are those that bring no complete
    // message within kIdleTimeout.
    bool listen(std::function<void(const QStringList&)> handler);

    // How long a connection may take to bring its message; a real launch writes it as soon as
    // it is connected.
    static constexpr std::chrono::milliseconds kIdleTimeout{3000};

private:
    void receive();

    QString path_;
    QLocalServer* server_ = nullptr;
    std::function<void(const QStringList&)> handler_;
};

} // namespace pivora::platform
