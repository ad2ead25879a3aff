// Buffered reader over a link socket (or over bytes in memory): load a count of bytes, then
// take them one byte or n bytes at a time. Loads read large chunks, so a caller that consumes
// byte by byte still costs one system call per chunk. Used by one thread at a time: LoadAsync
// on an event-loop thread, Load on a thread that may block.
#pragma once

#include "platform/link/StreamSocket.h"
#include "platform/streams/IRandomAccessStream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSocketNotifier>
#include <coroutine>
#include <memory>
#include <qcorotask.h>

namespace pivora::platform {

class LinkReader {
public:
    explicit LinkReader(std::shared_ptr<StreamSocket> stream);
    static std::unique_ptr<LinkReader> FromBuffer(const QByteArray& bytes);
    ~LinkReader();
    LinkReader(const LinkReader&) = delete;
    LinkReader& operator=(const LinkReader&) = delete;

    void setInputStreamOptions(InputStreamOptions options) { this->options = options; }

    // Completes once `count` bytes are buffered or the stream ended; gives the bytes buffered.
    // Resumes on the calling thread, which must run an event loop. Throws LinkError when the
    // stream failed or was detached.
    QCoro::Task<quint32> LoadAsync(quint32 count);
    // The same, blocking the calling thread.
    quint32 Load(quint32 count);

    quint32 UnconsumedBufferLength() const { return quint32(end - position); }
    // Throw LinkError when fewer bytes are buffered than asked for. Long runs of bytes share the
    // reader's buffer instead of being copied; like a slice of any QByteArray, they are not
    // followed by a '\0'.
    quint8 ReadByte();
    QByteArray ReadBytes(quint32 count);
    // The buffered bytes, for a caller that scans them in one go; valid until the next call that
    // loads or consumes. Skip then consumes what it took.
    QByteArrayView Buffered() const { return {storage.constData() + position, end - position}; }
    void Skip(quint32 count);

    // Leaves the stream open for others; later loads fail.
    std::shared_ptr<StreamSocket> DetachStream();
    // Ends a LoadAsync waiting on this thread now, inside this call, with LinkError; later
    // loads fail too. For an owner going away, which cannot count on another event-loop turn.
    // The destructor does the same.
    void Cancel();

private:
    struct Readable;
    LinkReader() = default;
    void resumeWaiter();
    qint64 chunkFor(quint32 missing) const;
    // Room for `room` more bytes after the buffered ones, moving or growing the storage only
    // when the free tail is too short.
    char* prepare(qint64 room);

    std::shared_ptr<StreamSocket> stream;
    InputStreamOptions options = InputStreamOptions::None;
    // Bytes [position, end) of storage are loaded and not yet consumed; its size is its room.
    QByteArray storage;
    qsizetype position = 0;
    qsizetype end = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    QMetaObject::Connection armed;
    std::coroutine_handle<> waiter;
    bool cancelled = false;
};

} // namespace pivora::platform
