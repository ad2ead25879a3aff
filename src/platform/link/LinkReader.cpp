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
// Room for a read ahead and the part of a frame before it, so the buffer seldom moves.
constexpr qsizetype kInitialStorage = 2 * kReadAheadChunk;
// Payloads this long are handed out as a share of the buffer rather than a copy.
constexpr quint32 kShareFrom = 4 * 1024;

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
    reader->storage = bytes;
    reader->end = bytes.size();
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
    // A payload handed out may still share the buffer: new bytes then go to a new one.
    const bool ours = !storage.isEmpty() && storage.isDetached();
    if (ours) {
        if (held == 0)
            position = end = 0;
        if (end + room <= storage.size())
            return storage.data() + end;
        if (held + room <= storage.size()) {
            std::memmove(storage.data(), storage.constData() + position, size_t(held));
            position = 0;
            end = held;
            return storage.data() + end;
        }
    }
    // Grows by half again at least, so a long payload loaded chunk by chunk is not copied over
    // and over; still bounded by what arrived plus one chunk.
    const qsizetype grown = std::max<qsizetype>(
        held + room, ours ? storage.size() + storage.size() / 2 : kInitialStorage);
    QByteArray fresh(grown, Qt::Uninitialized);
    if (held)
        std::memcpy(fresh.data(), storage.constData() + position, size_t(held));
    storage = std::move(fresh);
    position = 0;
    end = held;
    return storage.data() + end;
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
    return quint8(storage.constData()[position++]);
}

QByteArray LinkReader::ReadBytes(quint32 count) {
    if (UnconsumedBufferLength() < count)
        throw LinkError(QStringLiteral("fewer bytes loaded than asked for"));
    if (count < kShareFrom) {
        QByteArray out(storage.constData() + position, qsizetype(count));
        position += count;
        return out;
    }
    // A share of the buffer's block: the bytes are not copied, and the buffer is not written
    // again while the share lives (see prepare()). Writing to the share detaches it, as usual.
    QByteArray out = storage;
    out.data_ptr().ptr += position;
    out.data_ptr().size = qsizetype(count);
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
