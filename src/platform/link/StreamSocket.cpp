#include "platform/link/StreamSocket.h"

#include "platform/Logging.h"
#include "platform/link/LinkError.h"
#include "platform/link/LinkThread.h"

#include <QPromise>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace pivora::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Pacing slices: small enough that a capped link's bytes arrive close to when a serial line's
// would, large enough to be cheap.
constexpr int kSlicesPerSecond = 50;
constexpr auto kSliceTime = std::chrono::microseconds(1'000'000 / kSlicesPerSecond);
// Posted chunks join the one queued before them up to this size, so the writer still sends in
// large pieces and a shared buffer's spare room stays small.
constexpr qsizetype kSharedBufferSize = 64 * 1024;

struct Pending {
    QByteArray chunk;
    std::optional<QPromise<quint32>> promise; // none for posted chunks
};

void finish(Pending& pending, quint32 written) {
    if (pending.promise) {
        pending.promise->addResult(written);
        pending.promise->finish();
    }
}

} // namespace

// The socket's queue. Filled from any thread; drained on the link thread with sends that never
// block: as much as the socket takes and the cap allows, then again when its notifier says it
// takes more or its timer says the next slice is due.
class StreamSocket::Writes : public QObject {
public:
    Writes(int fd, QString remote, quint64 rate)
        : fd(fd), remote(std::move(remote)), rate(rate),
          // A slice is timed to the microsecond, as a serial line's bytes arrive; Qt's timers
          // count whole milliseconds.
          pacingFd(rate ? ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC) : -1) {
        moveToThread(linkThreadContext()->thread());
    }

    ~Writes() override {
        delete writable;
        delete pacing;
        ::close(fd);
        if (pacingFd >= 0)
            ::close(pacingFd);
        if (current)
            finish(*current, 0);
        for (const auto& pending : queue)
            finish(*pending, 0);
    }

    // False when the socket is closed. A queued chunk is ours to append to until the link
    // thread takes it off the queue to send it.
    bool enqueue(QByteArray chunk, QPromise<quint32>* promise, bool join) {
        {
            std::lock_guard lock(mutex);
            if (closed.load())
                return false;
            backlog += chunk.size();
            if (join && !queue.empty() && !queue.back()->promise &&
                queue.back()->chunk.size() + chunk.size() <= kSharedBufferSize) {
                QByteArray& shared = queue.back()->chunk;
                if (shared.capacity() < kSharedBufferSize)
                    shared.reserve(kSharedBufferSize);
                shared.append(chunk);
                return true;
            }
            auto pending = std::make_shared<Pending>();
            pending->chunk = std::move(chunk);
            if (promise)
                pending->promise.emplace(std::move(*promise));
            queue.push_back(std::move(pending));
            if (std::exchange(scheduled, true))
                return true;
        }
        kick();
        return true;
    }

    // The link thread runs what is handed to it in order, so a drain handed over before the
    // socket's end runs before its deletion.
    void kick() {
        postToLinkThread([this] { drain(); });
    }

    std::atomic<bool> closed{false};
    std::atomic<qint64> backlog{0};

private:
    // Link thread only; safe to call again at any time.
    void drain() {
        for (;;) {
            if (!current || closed.load()) {
                std::lock_guard lock(mutex);
                if (closed.load()) {
                    failAllLocked();
                    return;
                }
                if (queue.empty()) {
                    scheduled = false;
                    resync = true; // the line falls idle
                    return;
                }
                current = queue.front();
                queue.pop_front();
                sent = 0;
            }
            const qint64 size = current->chunk.size();
            if (sent == size) {
                complete(quint32(size));
                continue;
            }
            if (rate) {
                if (sliceLeft == 0) {
                    // As a serial line: each slice goes out when its last byte would have
                    // arrived, its own length after the one before, or after now once the line
                    // was idle or held up. Slices in a row are timed from each other, so a timer
                    // that fires late does not make the line slower.
                    const auto now = Clock::now();
                    const auto floor = resync ? now : now - kSliceTime;
                    nextFree = std::max(nextFree, floor);
                    resync = false;
                    sliceLeft =
                        std::min(std::max<qint64>(1, qint64(rate / kSlicesPerSecond)), size - sent);
                    nextFree += std::chrono::microseconds(sliceLeft * 1'000'000 / qint64(rate));
                }
                if (nextFree > Clock::now() && armPacing())
                    return;
            }
            const qint64 part = rate ? sliceLeft : size - sent;
            const ssize_t n = ::send(fd, current->chunk.constData() + sent, size_t(part),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (error == EAGAIN || error == EWOULDBLOCK) {
                    awaitWritable();
                    return;
                }
                qCDebug(lcLink) << "write to" << remote << "failed:" << qt_error_string(error);
                complete(0);
                continue;
            }
            sent += n;
            if (rate)
                sliceLeft -= n;
            if (sent == size)
                complete(quint32(size));
        }
    }

    // False when the timer cannot be armed: the slice then goes at once.
    bool armPacing() {
        if (pacingFd < 0)
            return false;
        if (!pacing) {
            pacing = new QSocketNotifier(pacingFd, QSocketNotifier::Read, this);
            QObject::connect(pacing, &QSocketNotifier::activated, this, [this] {
                quint64 expired = 0;
                (void)!::read(pacingFd, &expired, sizeof expired);
                drain();
            });
        }
        // steady_clock is CLOCK_MONOTONIC, so the slice's time serves as the timer's.
        const auto at =
            std::chrono::duration_cast<std::chrono::nanoseconds>(nextFree.time_since_epoch());
        const itimerspec due{
            {0, 0}, {time_t(at.count() / 1'000'000'000), long(at.count() % 1'000'000'000)}};
        return ::timerfd_settime(pacingFd, TFD_TIMER_ABSTIME, &due, nullptr) == 0;
    }

    void awaitWritable() {
        if (!writable) {
            writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            QObject::connect(writable, &QSocketNotifier::activated, this, [this] {
                writable->setEnabled(false);
                resync = true; // held up by the peer: no catching up afterwards
                drain();
            });
        }
        writable->setEnabled(true);
    }

    void complete(quint32 written) {
        backlog -= current->chunk.size();
        finish(*current, written);
        current.reset();
        sliceLeft = 0;
    }

    void failAllLocked() {
        if (pacingFd >= 0) {
            const itimerspec off{};
            ::timerfd_settime(pacingFd, 0, &off, nullptr);
        }
        if (writable)
            writable->setEnabled(false);
        if (current)
            complete(0);
        for (const auto& pending : queue) {
            backlog -= pending->chunk.size();
            finish(*pending, 0);
        }
        queue.clear();
        scheduled = false;
    }

    const int fd;
    const QString remote;
    const quint64 rate;

    std::mutex mutex;
    std::deque<std::shared_ptr<Pending>> queue; // under the mutex
    bool scheduled = false;                     // under the mutex: a drain is due or waiting

    std::shared_ptr<Pending> current; // being sent
    qint64 sent = 0;
    qint64 sliceLeft = 0; // of the slice whose time has been counted
    Clock::time_point nextFree{};
    bool resync = true;
    const int pacingFd;
    QSocketNotifier* pacing = nullptr;
    QSocketNotifier* writable = nullptr;
};

std::shared_ptr<StreamSocket> StreamSocket::adopt(int fd, QString remoteHostName,
                                                  quint64 bytesPerSecond) {
    return std::shared_ptr<StreamSocket>(
        new StreamSocket(fd, std::move(remoteHostName), bytesPerSecond));
}

StreamSocket::StreamSocket(int fd, QString remoteHostName, quint64 bytesPerSecond)
    : fd(fd), remote(std::move(remoteHostName)), writes(new Writes(fd, remote, bytesPerSecond)) {}

StreamSocket::~StreamSocket() {
    close();
    postToLinkThread([writes = writes] { delete writes; });
}

void StreamSocket::close() {
    if (writes->closed.exchange(true))
        return;
    ::shutdown(fd, SHUT_RDWR);
    writes->kick(); // what is queued fails now, not when its wait ends
}

bool StreamSocket::isClosed() const {
    return writes->closed.load();
}

qint64 StreamSocket::queuedBytes() const {
    return writes->backlog.load();
}

qint64 StreamSocket::readBlocking(char* data, qint64 max) {
    for (;;) {
        // Waited for in poll(), not in recv(): an RFCOMM link that went down reports its error
        // once, to whichever call comes first, and a send that takes it leaves a recv asleep for
        // good (no end-of-stream mark follows). poll() still says the link is gone.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw LinkError(QStringLiteral("read failed: ") + qt_error_string());
        }
        const ssize_t n = ::recv(fd, data, size_t(max), MSG_DONTWAIT);
        if (n >= 0)
            return n;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (ready.revents & (POLLHUP | POLLERR))
                return 0; // gone, its error already taken
            continue;
        }
        if (isClosed())
            return 0;
        throw LinkError(QStringLiteral("read failed: ") + qt_error_string(error));
    }
}

qint64 StreamSocket::readNow(char* data, qint64 max) {
    for (;;) {
        const ssize_t n = ::recv(fd, data, size_t(max), MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A link gone with its error taken by a send (see readBlocking) would otherwise
            // read as "nothing yet" for good, while its notifier keeps firing.
            pollfd ready{fd, POLLIN, 0};
            const bool gone = ::poll(&ready, 1, 0) > 0 && !(ready.revents & POLLIN) &&
                              (ready.revents & (POLLHUP | POLLERR));
            return isClosed() || gone ? 0 : -1;
        }
        if (isClosed())
            return 0;
        throw LinkError(QStringLiteral("read failed: ") + qt_error_string());
    }
}

QFuture<quint32> StreamSocket::write(QByteArray chunk) {
    QPromise<quint32> promise;
    promise.start();
    QFuture<quint32> future = promise.future();
    if (!writes->enqueue(std::move(chunk), &promise, false)) {
        promise.addResult(0u);
        promise.finish();
    }
    return future;
}

void StreamSocket::post(QByteArray chunk) {
    writes->enqueue(std::move(chunk), nullptr, true);
}

} // namespace pivora::platform
