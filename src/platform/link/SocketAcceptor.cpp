#include "platform/link/SocketAcceptor.h"

#include "platform/Logging.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pivora::platform {

QThreadPool& linkThreadPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(16);
        return p;
    }();
    return *pool;
}

SocketAcceptor::SocketAcceptor(int listenFd, Accepted accepted)
    : listenFd(listenFd), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      accepted(std::move(accepted)) {
    // Readiness comes from poll; a connection gone before accept() must not block it.
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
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
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void SocketAcceptor::stop() {
    if (stopped.exchange(true))
        return;
    // An RFCOMM listener's shutdown() does not wake a blocked accept(), so the thread waits in
    // poll() on this descriptor as well; the listening one is closed with the object.
    const uint64_t one = 1;
    if (wakeFd < 0 || ::write(wakeFd, &one, sizeof one) < 0)
        ::shutdown(listenFd, SHUT_RDWR);
}

void SocketAcceptor::run() {
    while (!stopped.load()) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const nfds_t count = wakeFd >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            qCDebug(lcLink) << "accept wait failed:" << qt_error_string(errno);
            return;
        }
        if (stopped.load())
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            qCDebug(lcLink) << "listening socket closed";
            return;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        const int fd =
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN ||
                errno == EWOULDBLOCK)
                continue;
            if (!stopped.load())
                qCDebug(lcLink) << "accept failed:" << qt_error_string(errno);
            return;
        }
        if (stopped.load()) {
            ::close(fd);
            return;
        }
        accepted(fd, QByteArray(reinterpret_cast<const char*>(&address), int(length)));
    }
}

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
        old = std::move(acceptor);
    }
    if (!old)
        return false;
    old->stop();
    return true;
}

} // namespace pivora::platform
