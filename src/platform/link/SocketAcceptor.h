// Accepts connections on a listening socket on a thread of its own and hands each one on.
// Owned by a listener backend; stop() may be called from any thread, the handler's included.
#pragma once

#include "platform/link/RfcommServer.h"
#include "platform/link/StreamSocket.h"

#include <QByteArray>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
    const int wakeFd; // written by stop()
    Accepted accepted;
    std::atomic<bool> stopped{false};
    std::thread thread;
};

// A listener backend's hold on its acceptor: started once bound, stopped by Close from any
// thread. Each connection goes to the listener's handler on the link pool.
class AcceptorSlot {
public:
    // Makes the socket for one accepted descriptor and the peer's raw address; an empty one
    // stands for a connection that could not be taken.
    using Adopt = std::function<std::shared_ptr<StreamSocket>(int fd, const QByteArray& peer)>;

    void start(int listenFd, Adopt adopt, StreamSocketListener::Handler handler);
    // False when nothing was accepting.
    bool stop();

private:
    std::mutex mutex;
    std::unique_ptr<SocketAcceptor> acceptor;
};

} // namespace pivora::platform
