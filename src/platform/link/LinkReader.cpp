#include "platform/link/LinkReader.h"

#include "platform/link/LinkError.h"

#include <QThread>
#include <coroutine>
#include <cstring>

namespace pivora::platform {

namespace {

// What one read asks for when reading ahead: many lines or a good part of a frame at once.
constexpr qint64 kReadAheadChunk = 64 * 1024;
// Buffer growth per read is bounded too, so memory follows the bytes that really arrived
// rather than a count announced by the peer.
constexpr qint64 kMaxReadChunk = 1024 * 1024;

} // namespace

// Suspends a load until the descriptor is readable (data, end of stream, or our own close) or
// the reader is cancelled.
struct LinkReader::Readable {
    LinkReader* reader;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        reader->waiter = handle;
        reader->armed =
            QObject::connect(reader->notifier.get(), &QSocketNotifier::activated,
                             reader->notifier.get(), [r = reader] { r->resumeWaiter(); });
        reader->notifier->setEnabled(true);
    }
    void await_resume() const noexcept {}
};

LinkReader::LinkReader(std::shared_ptr<StreamSocket> stream) : stream(std::move(stream)) {}

LinkReader::~LinkReader() {
    Cancel();
}

void LinkReader::resumeWaiter() {
    if (!waiter)
        return;
    QObject::disconnect(armed);
    if (notifier)
        notifier->setEnabled(false);
    std::exchange(waiter, nullptr).resume();
}

void LinkReader::Cancel() {
    cancelled = true;
    resumeWaiter();
}

std::unique_ptr<LinkReader> LinkReader::FromBuffer(const QByteArray& bytes) {
    std::unique_ptr<LinkReader> reader(new LinkReader());
    if (!bytes.isEmpty()) {
        std::memcpy(reader->prepare(bytes.size()), bytes.constData(), size_t(bytes.size()));
        reader->end = bytes.size();
    }
    return reader;
}

qint64 LinkReader::chunkFor(quint32 missing) const {
    const qint64 wanted = options == InputStreamOptions::ReadAhead
                              ? std::max<qint64>(missing, kReadAheadChunk)
                              : qint64(missing);
    return std::min(wanted, kMaxReadChunk);
}

char* LinkReader::prepare(qint64 room) {
    const qsizetype held = end - position;
    if (held == 0)
        position = end = 0;
    if (end + room <= capacity)
        return storage.get() + end;
    if (held + room <= capacity) {
        std::memmove(storage.get(), storage.get() + position, size_t(held));
    } else {
        // Grows by half again at least, so a long payload loaded chunk by chunk is not
        // copied over and over; still bounded by what arrived plus one chunk.
        const qsizetype grown = std::max<qsizetype>(held + room, capacity + capacity / 2);
        auto bigger = std::make_unique_for_overwrite<char[]>(size_t(grown));
        if (held)
            std::memcpy(bigger.get(), storage.get() + position, size_t(held));
        storage = std::move(bigger);
        capacity = grown;
    }
    position = 0;
    end = held;
    return storage.get() + end;
}

QCoro::Task<quint32> LinkReader::LoadAsync(quint32 count) {
    if (cancelled)
        throw LinkError(QStringLiteral("reader cancelled"));
    if (!stream)
        throw LinkError(QStringLiteral("reader has no stream"));
    if (waiter)
        throw LinkError(QStringLiteral("another load is waiting"));
    auto keep = stream;
    while (UnconsumedBufferLength() < count) {
        const qint64 room = chunkFor(count - UnconsumedBufferLength());
        const qint64 n = keep->readNow(prepare(room), room);
        if (n > 0)
            end += n;
        if (n == 0)
            break;
        if (n > 0)
            continue;
        if (!notifier || notifier->thread() != QThread::currentThread()) {
            notifier = std::make_unique<QSocketNotifier>(keep->descriptor(), QSocketNotifier::Read);
            notifier->setEnabled(false);
        }
        co_await Readable{this};
        if (cancelled)
            throw LinkError(QStringLiteral("reader cancelled"));
        if (!stream)
            throw LinkError(QStringLiteral("reader detached"));
    }
    co_return UnconsumedBufferLength();
}

quint32 LinkReader::Load(quint32 count) {
    if (cancelled)
        throw LinkError(QStringLiteral("reader cancelled"));
    if (!stream)
        throw LinkError(QStringLiteral("reader has no stream"));
    auto keep = stream;
    while (UnconsumedBufferLength() < count) {
        const qint64 room = chunkFor(count - UnconsumedBufferLength());
        const qint64 n = keep->readBlocking(prepare(room), room);
        end += n;
        if (n == 0)
            break;
    }
    return UnconsumedBufferLength();
}

quint8 LinkReader::ReadByte() {
    if (position >= end)
        throw LinkError(QStringLiteral("no byte loaded"));
    return quint8(storage[position++]);
}

QByteArray LinkReader::ReadBytes(quint32 count) {
    if (UnconsumedBufferLength() < count)
        throw LinkError(QStringLiteral("fewer bytes loaded than asked for"));
    QByteArray out(storage.get() + position, qsizetype(count));
    position += count;
    return out;
}

void LinkReader::Skip(quint32 count) {
    if (UnconsumedBufferLength() < count)
        throw LinkError(QStringLiteral("fewer bytes loaded than asked for"));
    position += count;
}

std::shared_ptr<StreamSocket> LinkReader::DetachStream() {
    // The notifier stays: a load awaiting it on this thread resumes and then sees no stream.
    return std::exchange(stream, nullptr);
}

} // namespace pivora::platform
