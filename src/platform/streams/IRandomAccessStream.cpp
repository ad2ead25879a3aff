/*
 * Implements position-based reads and writes on top of the subclasses' readAt() and writeAt(),
 * plus an output view with a position of its own. Each transfer loads a position, does its I/O
 * without suspending, then advances by the bytes moved. Views share the stream's content but not
 * its Position().
 */
#include "platform/streams/IRandomAccessStream.h"

#include <algorithm>
#include <cstring>

namespace pivora::platform {

namespace {

class OutputStreamAt final : public IOutputStream {
public:
    OutputStreamAt(std::shared_ptr<IRandomAccessStream> stream, quint64 position)
        : stream_(std::move(stream)), position_(position) {}

    QCoro::Task<quint32> WriteAsync(QByteArray bytes) override {
        if (!stream_)
            throw StreamError("output stream is closed");
        stream_->writeAt(position_, bytes);
        position_ += quint64(bytes.size());
        co_return quint32(bytes.size());
    }
    QCoro::Task<bool> FlushAsync() override {
        if (!stream_)
            throw StreamError("output stream is closed");
        co_return co_await stream_->FlushAsync();
    }
    // Drops only this view's reference; the null pointer is also what makes later writes and
    // flushes throw.
    void Close() override { stream_.reset(); }

private:
    std::shared_ptr<IRandomAccessStream> stream_;
    quint64 position_;
};

} // namespace

QCoro::Task<quint32> IRandomAccessStream::ReadAsync(std::span<char> buffer, quint32 count,
                                                    InputStreamOptions) {
    const quint64 wanted = std::min<quint64>(count, buffer.size());
    const quint64 start = Position();
    const QByteArray bytes = readAt(start, wanted);
    std::memcpy(buffer.data(), bytes.constData(), size_t(bytes.size()));
    // Advances by the bytes got, not those asked for: at 8 of 10 bytes, a count of 5 returns 2 and
    // leaves Position() at 10.
    Seek(start + quint64(bytes.size()));
    co_return quint32(bytes.size());
}

QCoro::Task<quint32> IRandomAccessStream::WriteAsync(QByteArray bytes) {
    const quint64 start = Position();
    writeAt(start, bytes);
    Seek(start + quint64(bytes.size()));
    co_return quint32(bytes.size());
}

std::shared_ptr<IOutputStream> IRandomAccessStream::GetOutputStreamAt(quint64 position) {
    if (isClosed())
        throw StreamError("stream is closed");
    // The view holds a share of the stream, so it stays usable after the caller lets go.
    return std::make_shared<OutputStreamAt>(shared_from_this(), position);
}

} // namespace pivora::platform
