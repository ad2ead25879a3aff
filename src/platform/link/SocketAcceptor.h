// Accepts connections on a listening socket on a thread of its own and hands each one on.
// Owned by a listener backend; stop() may be called from any thread, the handler's included.
#pragma once

#include <QByteArray>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <thread>

namespace pivora::platform {

// Runs the link's connection handlers and server read loops, which block for a link's life.
QThreadPool& linkThreadPool();

class SocketAcceptor {
public:
    // Called on the acceptor's thread with the new descriptor and the peer's raw address.
    using Accepted = std::function<void(int fd, QByteArray peerAddress)>;

    SocketAcceptor(int listenFd, Accepted accepted);
    ~SocketAcceptor();
    SocketAcceptor(const SocketAcceptor&) = delete;
    SocketAcceptor& operator=(const SocketAcceptor&) = delete;

    void stop();

private:
    void run();

    const int listenFd;
    Accepted accepted;
    std::atomic<bool> stopped{false};
    std::thread thread;
};

} // namespace pivora::platform
