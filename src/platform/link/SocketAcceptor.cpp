#include "platform/link/SocketAcceptor.h"

#include "platform/Logging.h"
#include "platform/link/LinkThread.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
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

SocketAcceptor::~SocketAcceptor() {
    stop();
}

void SocketAcceptor::start(int listenFd, Adopt adopt, StreamSocketListener::Handler handler) {
    stop();
    // Readiness comes from the notifier; a connection gone before accept() must not block it.
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    runOnLinkThread([&] {
        notifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, linkThreadContext());
        QObject::connect(
            notifier, &QSocketNotifier::activated, notifier,
            [this, listenFd, adopt = std::move(adopt), handler = std::move(handler)] {
                for (;;) {
                    sockaddr_storage address{};
                    socklen_t length = sizeof(address);
                    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address),
                                             &length, SOCK_CLOEXEC);
                    if (fd < 0) {
                        if (errno == EINTR)
                            continue;
                        if (errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
                            return;
                        qCDebug(lcLink) << "accept failed:" << qt_error_string(errno);
                        notifier->setEnabled(false);
                        return;
                    }
                    auto socket =
                        adopt(fd, QByteArray(reinterpret_cast<const char*>(&address), int(length)));
                    if (handler)
                        linkThreadPool().start(
                            [handler, socket] { handler(ConnectionReceivedArgs(socket)); });
                }
            });
    });
}

bool SocketAcceptor::stop() {
    bool accepting = false;
    runOnLinkThread([&] {
        if (!notifier)
            return;
        accepting = true;
        const int listenFd = int(notifier->socket());
        delete notifier;
        notifier = nullptr;
        ::close(listenFd);
    });
    return accepting;
}

} // namespace pivora::platform
