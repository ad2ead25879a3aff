// A seekable byte stream: in memory or a file. Reference semantics through std::shared_ptr, as
// a stream handed from step to step is one object. Content access is thread-safe, so a pool
// thread may read the bytes while the UI thread holds the stream; Position belongs to the user.
//
// Every image consumer here (decoder, display bitmap) takes the whole content from byte 0,
// wherever Position() stands, and encoders write through their own view at 0, leaving Position()
// where it was: a stream handed on without a rewind is still read from its first byte.
#pragma once

#include "platform/streams/IOutputStream.h"
#include "platform/streams/StreamError.h"

#include <QByteArray>
#include <atomic>
#include <memory>
#include <qcorotask.h>
#include <span>

namespace pivora::platform {

enum class InputStreamOptions { None, Partial, ReadAhead };

class IRandomAccessStream : public std::enable_shared_from_this<IRandomAccessStream> {
public:
    virtual ~IRandomAccessStream() = default;

    virtual bool CanRead() const = 0;
    virtual bool CanWrite() const = 0;
    virtual quint64 Size() const = 0;
    virtual void SetSize(quint64 size) = 0;
    virtual void Close() = 0;
    virtual bool isClosed() const = 0;
    // Makes written bytes durable where that means anything (a file); false when that failed.
    virtual QCoro::Task<bool> FlushAsync() = 0;

    // Up to `count` bytes from `offset`; fewer at the end. Throws StreamError when closed.
    virtual QByteArray readAt(quint64 offset, quint64 count) const = 0;
    // Writes `bytes` at `offset`, growing the stream (zero-filled) as needed.
    virtual void writeAt(quint64 offset, const QByteArray& bytes) = 0;

    // The whole content from the first byte.
    QByteArray readAll() const { return readAt(0, Size()); }

    quint64 Position() const { return position_.load(); }
    void Seek(quint64 position) { position_.store(position); }

    // Reads up to `count` bytes at Position() into `buffer` and moves Position() past them.
    QCoro::Task<quint32> ReadAsync(std::span<char> buffer, quint32 count,
                                   InputStreamOptions options);
    // Writes at Position() and moves Position() past the bytes.
    QCoro::Task<quint32> WriteAsync(QByteArray bytes);

    // A writer's view of this stream with a position of its own, starting at `position`;
    // closing the view leaves this stream open.
    std::shared_ptr<IOutputStream> GetOutputStreamAt(quint64 position);

private:
    std::atomic<quint64> position_{0};
};

} // namespace pivora::platform
