/*
 * Collects a writer's bytes and passes them to an output stream as a store whose outcome lives in
 * a State shared by the coroutine and the returned operation. StoreAsync() takes the whole buffer,
 * and store() records a result or an exception before waking the waiter. A random-access stream is
 * wrapped as an output stream, so both constructors lead to the same path.
 */
#include "platform/streams/StreamDataWriter.h"

namespace pivora::platform {

namespace {

// The stream itself as a writer's target: writes at its position, closing closes it.
class StreamAsOutput final : public IOutputStream {
public:
    explicit StreamAsOutput(std::shared_ptr<IRandomAccessStream> stream)
        : stream_(std::move(stream)) {}
    QCoro::Task<quint32> WriteAsync(QByteArray bytes) override {
        co_return co_await stream_->WriteAsync(std::move(bytes));
    }
    QCoro::Task<bool> FlushAsync() override { co_return co_await stream_->FlushAsync(); }
    void Close() override { stream_->Close(); }

private:
    std::shared_ptr<IRandomAccessStream> stream_;
};

QCoro::Task<> store(std::shared_ptr<IOutputStream> stream, QByteArray bytes,
                    std::shared_ptr<StreamStoreOperation::State> state) {
    try {
        state->result = co_await stream->WriteAsync(std::move(bytes));
    } catch (...) {
        state->error = std::current_exception();
    }
    // Must be set before the resume, as await_resume() calls GetResults(), which throws while it
    // is false. The handle is taken out of the state first, so it cannot be resumed twice.
    state->done = true;
    if (auto waiter = std::exchange(state->waiter, {}))
        waiter.resume();
}

} // namespace

quint32 StreamStoreOperation::GetResults() const {
    if (!state_->done)
        throw StreamError("store has not completed");
    if (state_->error)
        std::rethrow_exception(state_->error);
    return state_->result;
}

StreamDataWriter::StreamDataWriter(std::shared_ptr<IOutputStream> stream)
    : stream_(std::move(stream)) {}

StreamDataWriter::StreamDataWriter(std::shared_ptr<IRandomAccessStream> stream)
    : stream_(stream ? std::make_shared<StreamAsOutput>(std::move(stream)) : nullptr) {}

StreamDataWriter::~StreamDataWriter() {
    Close();
}

void StreamDataWriter::WriteBytes(const QByteArray& bytes) {
    buffer_.append(bytes);
}

quint32 StreamDataWriter::WriteString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    buffer_.append(utf8);
    return quint32(utf8.size());
}

StreamStoreOperation StreamDataWriter::StoreAsync() {
    auto state = std::make_shared<StreamStoreOperation::State>();
    // Reported through the operation rather than thrown here, so the failure surfaces at
    // GetResults() or co_await.
    if (!stream_) {
        state->error = std::make_exception_ptr(StreamError("writer has no stream"));
        state->done = true;
        return StreamStoreOperation(state);
    }
    // A QCoro task starts at once and runs on after its Task object is dropped; the coroutine's
    // own parameters keep the stream and state alive. The buffer is emptied even if the store then
    // fails.
    store(stream_, std::exchange(buffer_, QByteArray()), state);
    return StreamStoreOperation(state);
}

QCoro::Task<bool> StreamDataWriter::FlushAsync() {
    if (!stream_)
        throw StreamError("writer has no stream");
    co_return co_await stream_->FlushAsync();
}

std::shared_ptr<IOutputStream> StreamDataWriter::DetachStream() {
    return std::exchange(stream_, {});
}

void StreamDataWriter::Close() {
    if (auto stream = std::exchange(stream_, {}))
        stream->Close();
    buffer_.clear();
}

} // namespace pivora::platform
