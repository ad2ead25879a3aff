// Accepts connections on a listening socket on the link thread and hands each one on. Owned by
// a listener backend; start, stop and the destructor may run on any thread.
#pragma once

#include "platform/link/RfcommServer.h"
#include "platform/link/StreamSocket.h"

#include <QByteArray>
#include <QThreadPool>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace pivora::platform {

// Runs the link's connection handlers and server read loops, which block for a link's life.
QThreadPool& linkThreadPool();

class SocketAcceptor {
public:
    // Makes the socket for one accepted descriptor and the peer's raw address; an empty one
    // stands for a connection that could not be taken. Runs on the link thread.
    using Adopt = std::function<std::shared_ptr<StreamSocket>(int fd, const QByteArray& peer)>;

    SocketAcceptor() = default;
    ~SocketAcceptor();
    SocketAcceptor(const SocketAcceptor&) = delete;
    SocketAcceptor& operator=(const SocketAcceptor&) = delete;

    // Takes the listening descriptor; each connection goes to `handler` on the link pool.
    void start(int listenFd, Adopt adopt, StreamSocketListener::Handler handler);
    // Closes the listening socket; once it returns, nothing more is accepted. False when
    // nothing was accepting.
    bool stop();

private:
    QSocketNotifier* notifier = nullptr; // link thread only
};

} // namespace pivora::platform
