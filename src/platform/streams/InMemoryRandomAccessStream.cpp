/*
 * Keeps a stream's content in one byte array guarded by a mutex. Reads and writes take the lock,
 * check that the stream is open, and bound the range before touching the array. A read of the
 * whole content, or a write that replaces it, can use Qt's implicit sharing; other ranges are
 * copied. Gaps left by growth are filled with zeros.
 */
#include "platform/streams/InMemoryRandomAccessStream.h"

#include <QMutexLocker>
#include <cstring>
#include <limits>

namespace pivora::platform {

namespace {
// QByteArray's own bound; a larger offset or size could not be held in memory anyway.
constexpr quint64 kMaxSize = quint64(std::numeric_limits<qsizetype>::max() / 2);
} // namespace

std::shared_ptr<InMemoryRandomAccessStream> InMemoryRandomAccessStream::create() {
    return std::shared_ptr<InMemoryRandomAccessStream>(new InMemoryRandomAccessStream());
}

// The caller holds mutex_. The flag is read directly because isClosed() would lock the mutex a
// second time and deadlock.
void InMemoryRandomAccessStream::checkOpen() const {
    if (closed_)
        throw StreamError("stream is closed");
}

quint64 InMemoryRandomAccessStream::Size() const {
    QMutexLocker lock(&mutex_);
    return quint64(data_.size());
}

void InMemoryRandomAccessStream::SetSize(quint64 size) {
    QMutexLocker lock(&mutex_);
    checkOpen();
    if (size > kMaxSize)
        throw StreamError("stream size too large");
    const qsizetype old = data_.size();
    data_.resize(qsizetype(size));
    // resize() leaves the added bytes uninitialised, so growth is zeroed by hand.
    if (data_.size() > old)
        std::memset(data_.data() + old, 0, size_t(data_.size() - old));
}

void InMemoryRandomAccessStream::Close() {
    QMutexLocker lock(&mutex_);
    closed_ = true;
    data_ = QByteArray();
}

bool InMemoryRandomAccessStream::isClosed() const {
    QMutexLocker lock(&mutex_);
    return closed_;
}

QCoro::Task<bool> InMemoryRandomAccessStream::FlushAsync() {
    if (isClosed())
        throw StreamError("stream is closed");
    co_return true;
}

QByteArray InMemoryRandomAccessStream::readAt(quint64 offset, quint64 count) const {
    QMutexLocker lock(&mutex_);
    checkOpen();
    const quint64 size = quint64(data_.size());
    if (offset >= size)
        return QByteArray();
    // The subtraction cannot wrap because offset < size, while offset + count could. Size 10,
    // offset 8 and count 5 give 2.
    const quint64 n = std::min(count, size - offset);
    if (offset == 0 && n == size)
        return data_; // shared, not copied
    return data_.mid(qsizetype(offset), qsizetype(n));
}

void InMemoryRandomAccessStream::writeAt(quint64 offset, const QByteArray& bytes) {
    QMutexLocker lock(&mutex_);
    checkOpen();
    if (bytes.isEmpty())
        return;
    if (offset > kMaxSize || quint64(bytes.size()) > kMaxSize - offset)
        throw StreamError("stream size too large");
    const quint64 end = offset + quint64(bytes.size());
    if (offset == 0 && quint64(data_.size()) <= end) {
        // Shared, but never a raw-data array, which would tie the stream to the caller's buffer.
        data_ = const_cast<QByteArray&>(bytes).data_ptr().isMutable()
                    ? bytes
                    : QByteArray(bytes.constData(), bytes.size());
        return;
    }
    const qsizetype old = data_.size();
    // With 4 bytes held, writing 3 bytes at offset 6 gives end 9: the array grows to 9, bytes 4
    // and 5 are zeroed, and bytes 6 to 8 are copied in.
    if (quint64(old) < end) {
        data_.resize(qsizetype(end));
        if (qsizetype(offset) > old)
            std::memset(data_.data() + old, 0, size_t(qsizetype(offset) - old));
    }
    std::memcpy(data_.data() + offset, bytes.constData(), size_t(bytes.size()));
}

} // namespace pivora::platform
