// One connected stream (a Unix stream socket on loopback, an RFCOMM socket on BlueZ), shared
// by the link's reader and writer. Reads may block on any thread or be polled by an event-loop
// thread; writes go whole and in order through one writer thread, paced to the link's cap.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace pivora::platform {

class StreamSocket {
public:
    // Takes ownership of a connected socket descriptor. bytesPerSecond 0 means no cap.
    static std::shared_ptr<StreamSocket> adopt(int fd, QString remoteHostName,
                                               quint64 bytesPerSecond = 0);
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // The peer's address: a loopback device id or a Bluetooth address; empty when unknown.
    QString remoteHostName() const { return remote; }
    int descriptor() const { return fd; }

    // Blocks until some bytes arrive; 0 at end of stream. Throws LinkError on failure.
    qint64 readBlocking(char* data, qint64 max);
    // Never blocks: -1 when nothing is there yet, 0 at end of stream. Throws LinkError.
    qint64 readNow(char* data, qint64 max);

    // Queues one chunk; it reaches the peer whole, after every chunk queued before it. The
    // future gives the bytes written, fewer than the chunk's size when the link failed.
    QFuture<quint32> write(QByteArray chunk);
    // The same for a chunk nobody waits for. Such chunks queued one after another share one
    // buffer, so a flood of small messages costs its bytes and little more.
    void post(QByteArray chunk);

    // Ends both directions at once: a blocked read returns end of stream, queued chunks are
    // dropped. The descriptor itself is released with the object, so no thread reads a
    // reused number.
    void close();
    bool isClosed() const { return closed.load(); }

    // Bytes queued and not yet written, for callers that shed load instead of queueing more;
    // what the queue holds is this and at most one shared buffer's spare room.
    qint64 queuedBytes() const { return backlog.load(); }

private:
    StreamSocket(int fd, QString remoteHostName, quint64 bytesPerSecond);
    struct Pending;
    void writerLoop();
    void enqueueLocked(std::shared_ptr<Pending> pending);
    bool sendAll(const char* data, qint64 size, std::unique_lock<std::mutex>& lock);

    const int fd;
    const QString remote;
    const quint64 rate;
    std::atomic<bool> closed{false};
    std::atomic<qint64> backlog{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Pending>> queue;
    bool stopping = false;
    std::chrono::steady_clock::time_point nextFree{};
    std::thread writer;
};

} // namespace pivora::platform
