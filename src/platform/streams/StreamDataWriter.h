// Buffers bytes and text and stores them into an output stream. Used on one thread; owned by
// the code that writes. Closing (or destroying) the writer closes its stream unless the stream
// was detached first.
#pragma once

#include "platform/streams/IOutputStream.h"
#include "platform/streams/IRandomAccessStream.h"

#include <QByteArray>
#include <QString>
#include <coroutine>
#include <exception>
#include <memory>
#include <qcorotask.h>

namespace pivora::platform {

// The pending or finished store of a StreamDataWriter. Awaitable; GetResults() reads the outcome at
// once and throws while the store is still pending, as an in-memory store never is.
class StreamStoreOperation {
public:
    struct State {
        bool done = false;
        quint32 result = 0;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };
    explicit StreamStoreOperation(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool isDone() const { return state_->done; }
    // The bytes stored; rethrows the store's failure.
    quint32 GetResults() const;

    bool await_ready() const noexcept { return state_->done; }
    void await_suspend(std::coroutine_handle<> waiter) { state_->waiter = waiter; }
    quint32 await_resume() const { return GetResults(); }

private:
    std::shared_ptr<State> state_;
};

class StreamDataWriter {
public:
    // Writes through `stream`.
    explicit StreamDataWriter(std::shared_ptr<IOutputStream> stream);
    // Writes at `stream`'s own position; closing the writer closes `stream`.
    explicit StreamDataWriter(std::shared_ptr<IRandomAccessStream> stream);
    ~StreamDataWriter();
    StreamDataWriter(const StreamDataWriter&) = delete;
    StreamDataWriter& operator=(const StreamDataWriter&) = delete;

    void WriteBytes(const QByteArray& bytes);
    // UTF-8; returns the number of bytes buffered.
    quint32 WriteString(const QString& text);
    quint32 UnstoredBufferLength() const { return quint32(buffer_.size()); }

    // Hands the buffered bytes to the stream.
    StreamStoreOperation StoreAsync();
    QCoro::Task<bool> FlushAsync();
    // Unties the stream from the writer, so closing the writer leaves it open.
    std::shared_ptr<IOutputStream> DetachStream();
    void Close();

private:
    std::shared_ptr<IOutputStream> stream_;
    QByteArray buffer_;
};

} // namespace pivora::platform
