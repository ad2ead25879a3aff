#include "platform/link/StreamSocket.h"

#include "platform/Logging.h"
#include "platform/link/LinkError.h"

#include <QPromise>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace pivora::platform {

struct StreamSocket::Pending {
    QByteArray chunk;
    std::optional<QPromise<quint32>> promise; // none for posted chunks
};

namespace {

// Pacing slices: small enough that a capped link's bytes arrive close to when a serial line's
// would, large enough to be cheap.
constexpr int kSlicesPerSecond = 50;
// Posted chunks join the one queued before them up to this size, so the writer still sends in
// large pieces and a shared buffer's spare room stays small.
constexpr qsizetype kSharedBufferSize = 64 * 1024;

} // namespace

std::shared_ptr<StreamSocket> StreamSocket::adopt(int fd, QString remoteHostName,
                                                  quint64 bytesPerSecond) {
    return std::shared_ptr<StreamSocket>(
        new StreamSocket(fd, std::move(remoteHostName), bytesPerSecond));
}

StreamSocket::StreamSocket(int fd, QString remoteHostName, quint64 bytesPerSecond)
    : fd(fd), remote(std::move(remoteHostName)), rate(bytesPerSecond) {}

StreamSocket::~StreamSocket() {
    close();
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (writer.joinable())
        writer.join();
    ::close(fd);
}

void StreamSocket::close() {
    if (closed.exchange(true))
        return;
    ::shutdown(fd, SHUT_RDWR);
    wake.notify_all();
}

qint64 StreamSocket::readBlocking(char* data, qint64 max) {
    for (;;) {
        const ssize_t n = ::recv(fd, data, size_t(max), 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (closed.load())
            return 0;
        throw LinkError(QStringLiteral("read failed: ") + qt_error_string());
    }
}

qint64 StreamSocket::readNow(char* data, qint64 max) {
    for (;;) {
        const ssize_t n = ::recv(fd, data, size_t(max), MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return closed.load() ? 0 : -1;
        if (closed.load())
            return 0;
        throw LinkError(QStringLiteral("read failed: ") + qt_error_string());
    }
}

QFuture<quint32> StreamSocket::write(QByteArray chunk) {
    auto pending = std::make_shared<Pending>();
    pending->chunk = std::move(chunk);
    QPromise<quint32>& promise = pending->promise.emplace();
    promise.start();
    QFuture<quint32> future = promise.future();
    {
        std::lock_guard lock(mutex);
        if (closed.load() || stopping) {
            promise.addResult(0u);
            promise.finish();
            return future;
        }
        enqueueLocked(std::move(pending));
    }
    wake.notify_all();
    return future;
}

void StreamSocket::post(QByteArray chunk) {
    {
        std::lock_guard lock(mutex);
        if (closed.load() || stopping)
            return;
        // The writer takes a chunk off the queue before it sends it, so a queued one is ours.
        if (!queue.empty() && !queue.back()->promise &&
            queue.back()->chunk.size() + chunk.size() <= kSharedBufferSize) {
            QByteArray& shared = queue.back()->chunk;
            if (shared.capacity() < kSharedBufferSize)
                shared.reserve(kSharedBufferSize);
            shared.append(chunk);
            backlog += chunk.size();
            return;
        }
        auto pending = std::make_shared<Pending>();
        pending->chunk = std::move(chunk);
        enqueueLocked(std::move(pending));
    }
    wake.notify_all();
}

void StreamSocket::enqueueLocked(std::shared_ptr<Pending> pending) {
    backlog += pending->chunk.size();
    queue.push_back(std::move(pending));
    if (!writer.joinable())
        writer = std::thread([this] { writerLoop(); });
}

bool StreamSocket::sendAll(const char* data, qint64 size, std::unique_lock<std::mutex>& lock) {
    using clock = std::chrono::steady_clock;
    const qint64 slice =
        rate ? std::max<qint64>(1, qint64(rate / kSlicesPerSecond)) : std::max<qint64>(size, 1);
    qint64 done = 0;
    while (done < size) {
        if (closed.load())
            return false;
        const qint64 part = std::min(slice, size - done);
        if (rate) {
            // As a serial line: the part goes out when its last byte would have arrived, that
            // is its own length after the line fell free (now, after idle).
            const auto now = clock::now();
            if (nextFree < now)
                nextFree = now;
            nextFree += std::chrono::microseconds(part * 1'000'000 / qint64(rate));
            wake.wait_until(lock, nextFree, [this] { return closed.load() || stopping; });
            if (closed.load())
                return false;
        }
        lock.unlock();
        const ssize_t n = ::send(fd, data + done, size_t(part), MSG_NOSIGNAL);
        const int error = errno;
        lock.lock();
        if (n < 0) {
            if (error == EINTR)
                continue;
            qCDebug(lcLink) << "write to" << remote << "failed:" << qt_error_string(error);
            return false;
        }
        done += n;
    }
    return true;
}

void StreamSocket::writerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || closed.load() || !queue.empty(); });
        if (queue.empty()) {
            if (stopping)
                return;
            if (closed.load()) {
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                continue;
            }
        }
        auto pending = queue.front();
        queue.pop_front();
        quint32 written = 0;
        if (!closed.load() && sendAll(pending->chunk.constData(), pending->chunk.size(), lock))
            written = quint32(pending->chunk.size());
        backlog -= pending->chunk.size();
        if (pending->promise) {
            pending->promise->addResult(written);
            pending->promise->finish();
        }
    }
}

} // namespace pivora::platform
