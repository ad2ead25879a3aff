/*
 * Accepts connections on a dedicated thread and passes each to a handler on a shared pool, so a
 * handler that blocks does not hold up the next accept. Stopping sets a flag and shuts the
 * listening socket down to wake the thread; destruction then joins it and closes the descriptor.
 */
#include "platform/link/SocketAcceptor.h"

#include "platform/Logging.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace pivora::platform {

QThreadPool& linkThreadPool() {
    // Never deleted: the pool's destructor would wait for running tasks, and a blocked handler
    // could hold up exit. Beyond 16 running tasks, further ones queue.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(16);
        return p;
    }();
    return *pool;
}

SocketAcceptor::SocketAcceptor(int listenFd, Accepted accepted)
    : listenFd(listenFd), accepted(std::move(accepted)) {
    thread = std::thread([this] { run(); });
}

SocketAcceptor::~SocketAcceptor() {
    stop();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    ::close(listenFd);
}

void SocketAcceptor::stop() {
    if (stopped.exchange(true))
        return;
    // Wakes the blocked accept(); the descriptor itself is closed with the object.
    ::shutdown(listenFd, SHUT_RDWR);
}

void SocketAcceptor::run() {
    while (!stopped.load()) {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        const int fd =
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a peer that gave up before being accepted says nothing about
            // the listening socket, so accepting goes on.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (!stopped.load())
                qCDebug(lcLink) << "accept failed:" << qt_error_string(errno);
            return;
        }
        // A connection may arrive just as stop() runs; nobody else owns its descriptor yet.
        if (stopped.load()) {
            ::close(fd);
            return;
        }
        accepted(fd, QByteArray(reinterpret_cast<const char*>(&address), int(length)));
    }
}

// Accepting begins as soon as the acceptor is built. Adopting runs on its thread, the handler on
// the pool.
void AcceptorSlot::start(int listenFd, Adopt adopt, StreamSocketListener::Handler handler) {
    auto started = std::make_unique<SocketAcceptor>(listenFd, [adopt = std::move(adopt),
                                                               handler = std::move(handler)](
                                                                  int fd, QByteArray peer) {
        auto socket = adopt(fd, peer);
        if (handler)
            linkThreadPool().start([handler, socket] { handler(ConnectionReceivedArgs(socket)); });
    });
    std::lock_guard lock(mutex);
    acceptor = std::move(started);
}

bool AcceptorSlot::stop() {
    std::unique_ptr<SocketAcceptor> old;
    {
        std::lock_guard lock(mutex);
        // Moved out so that the join in the destructor happens without the mutex held.
        old = std::move(acceptor);
    }
    if (!old)
        return false;
    old->stop();
    return true;
}

} // namespace pivora::platform
