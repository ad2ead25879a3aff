// One connected stream (a Unix stream socket on loopback, an RFCOMM socket on BlueZ), shared
// by the link's reader and writer. Reads may block on any thread or be polled by an event-loop
// thread; writes go whole and in order, from any thread, and are sent on the link thread
// without blocking it, paced to the link's cap.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <memory>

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
    // dropped. The descriptor itself is released once the object is gone, so no thread reads
    // a reused number.
    void close();
    bool isClosed() const;

    // Bytes queued and not yet written, for callers that shed load instead of queueing more;
    // what the queue holds is this and at most one shared buffer's spare room.
    qint64 queuedBytes() const;

private:
    StreamSocket(int fd, QString remoteHostName, quint64 bytesPerSecond);
    class Writes;

    const int fd;
    const QString remote;
    // Lives on the link thread, which deletes it after us and then releases the descriptor.
    Writes* const writes;
};

} // namespace pivora::platform
