/*
 * Collects bytes in one buffer under a mutex and hands them over whole: a store or DetachBuffer
 * takes everything and leaves the buffer empty. Once the stream is detached, or if there was none,
 * a store discards the bytes.
 */
#include "platform/link/LinkWriter.h"

#include <QPromise>

namespace pivora::platform {

void LinkWriter::WriteByte(quint8 value) {
    std::lock_guard lock(mutex);
    buffer.append(char(value));
}

void LinkWriter::WriteBytes(const QByteArray& bytes) {
    std::lock_guard lock(mutex);
    buffer.append(bytes);
}

quint32 LinkWriter::WriteString(const QString& text) {
    // Encoded before locking, so other threads do not wait for it. The count is in bytes: one "é"
    // gives 2.
    const QByteArray utf8 = text.toUtf8();
    std::lock_guard lock(mutex);
    buffer.append(utf8);
    return quint32(utf8.size());
}

quint32 LinkWriter::UnstoredBufferLength() const {
    std::lock_guard lock(mutex);
    return quint32(buffer.size());
}

QFuture<quint32> LinkWriter::StoreAsync() {
    std::unique_lock lock(mutex);
    // The future is already finished, so a caller waiting on it continues at once.
    if (!stream) {
        buffer.clear();
        QPromise<quint32> none;
        none.start();
        none.addResult(0u);
        none.finish();
        return none.future();
    }
    auto target = stream;
    QByteArray chunk = std::exchange(buffer, QByteArray());
    // Queued while still holding the lock, so chunks reach the socket in store order.
    return target->write(std::move(chunk));
}

void LinkWriter::Store() {
    std::lock_guard lock(mutex);
    // Emptied before the stream is tested, so the buffer does not grow without one.
    QByteArray chunk = std::exchange(buffer, QByteArray());
    if (stream)
        stream->post(std::move(chunk));
}

QByteArray LinkWriter::DetachBuffer() {
    std::lock_guard lock(mutex);
    return std::exchange(buffer, QByteArray());
}

std::shared_ptr<StreamSocket> LinkWriter::DetachStream() {
    std::lock_guard lock(mutex);
    return std::exchange(stream, nullptr);
}

} // namespace pivora::platform
