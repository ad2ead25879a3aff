// Buffered writer over a link socket (or into memory): text goes in as UTF-8, bytes as they
// are, and StoreAsync hands everything written so far to the socket as one chunk. Safe to call
// from several threads; a caller that needs a message to stay whole writes and stores it under
// its own lock.
#pragma once

#include "platform/link/StreamSocket.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <memory>
#include <mutex>

namespace pivora::platform {

class LinkWriter {
public:
    LinkWriter() = default; // in memory only: DetachBuffer takes the bytes
    explicit LinkWriter(std::shared_ptr<StreamSocket> stream) : stream(std::move(stream)) {}

    void WriteByte(quint8 value);
    void WriteBytes(const QByteArray& bytes);
    // Returns the number of bytes the text took.
    quint32 WriteString(const QString& text);
    quint32 UnstoredBufferLength() const;

    // Completes with the bytes stored once they reached the socket; with 0 when the writer has
    // no stream or the link failed. Never throws.
    QFuture<quint32> StoreAsync();
    // The same for a caller that does not wait: nothing tracks the store, so many small ones
    // cost little more than their bytes while they wait to be written.
    void Store();

    QByteArray DetachBuffer();
    std::shared_ptr<StreamSocket> DetachStream();

private:
    mutable std::mutex mutex;
    std::shared_ptr<StreamSocket> stream;
    QByteArray buffer;
};

} // namespace pivora::platform
