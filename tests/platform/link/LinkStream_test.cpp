// The link socket, its reader and its writer over real socket pairs.
#include "platform/link/LinkError.h"
#include "platform/link/LinkReader.h"
#include "platform/link/LinkWriter.h"
#include "platform/link/StreamSocket.h"
#include "support/QtTestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pivora::platform;
using namespace pivora::test;

namespace {

// Checks the link's reading and writing classes against a real kernel socket pair: one descriptor
// becomes a StreamSocket, the other stays a plain descriptor that the test reads, writes and
// closes by hand. A reader is first asked to load bytes, waiting if need be, and only then are
// they taken from its buffer; a writer collects bytes and hands them to the socket when told to
// store. Several tests add threads, because the raw end blocks. The raw descriptor belongs to
// Pair, which closes it at the end unless closePeer did so earlier.
struct Pair {
    std::shared_ptr<StreamSocket> ours;
    int peer = -1;
    explicit Pair(quint64 rate = 0) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = StreamSocket::adopt(fds[0], QStringLiteral("peer"), rate);
        peer = fds[1];
    }
    ~Pair() {
        if (peer >= 0)
            ::close(peer);
    }
    // Blocks once the socket's buffer is full, so a large amount has to be sent from a second
    // thread while the test reads.
    void send(const QByteArray& bytes) const {
        ASSERT_EQ(::write(peer, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    // Blocks until at least count bytes have come or the stream ends. It can return more than
    // count, since each read's whole chunk is kept, and fewer after an end or an error, so callers
    // compare the size or the content.
    QByteArray receive(qsizetype count) const {
        QByteArray out;
        char chunk[65536];
        while (out.size() < count) {
            const ssize_t n = ::read(peer, chunk, sizeof(chunk));
            if (n <= 0)
                break;
            out.append(chunk, n);
        }
        return out;
    }
    void closePeer() {
        ::close(peer);
        // Keeps the destructor from closing the number a second time, when it may already belong
        // to another descriptor.
        peer = -1;
    }
};

// Loads only when the buffer is empty, and takes a load of 0 as the end of the stream, so the
// result can be shorter than count. The reader is held by reference across each wait and has to
// outlive the task.
QCoro::Task<QByteArray> readBytewise(LinkReader& reader, int count) {
    QByteArray out;
    while (out.size() < count) {
        if (reader.UnconsumedBufferLength() == 0 && co_await reader.LoadAsync(1) == 0)
            break;
        out.append(char(reader.ReadByte()));
    }
    co_return out;
}

} // namespace

TEST(LinkReader, ByteAndCountReadsSeeTheStreamInOrderAcrossChunks) {
    Pair pair;
    LinkReader reader(pair.ours);
    reader.setInputStreamOptions(InputStreamOptions::ReadAhead);
    pair.send("ab");
    Outcome<QByteArray> first;
    auto running = captureInto(readBytewise(reader, 3), &first);
    spinFor(20ms);
    EXPECT_FALSE(first.done); // one byte short: the load waits without blocking the loop
    pair.send(QByteArray("c") + QByteArray(100000, 'x') + "tail");
    ASSERT_TRUE(waitUntil([&] { return first.done; }));
    EXPECT_EQ(first.value, "abc");

    EXPECT_GE(run(reader.LoadAsync(100000)), 100000u);
    EXPECT_EQ(reader.ReadBytes(100000), QByteArray(100000, 'x'));
    // No load comes between the two reads, so the tail must already be buffered: with ReadAhead a
    // load may take in more than it was asked for.
    EXPECT_EQ(reader.ReadBytes(4), "tail");
    // The buffer is empty by now, and a read never waits for more: it throws.
    EXPECT_THROW(reader.ReadByte(), LinkError);
}

TEST(LinkReader, EndOfStreamCompletesShortAndClosingWakesAPendingLoad) {
    {
        Pair pair;
        LinkReader reader(pair.ours);
        pair.send("xy");
        pair.closePeer();
        // The peer closed after two bytes, so a load of ten completes with 2 and no error. Asking
        // for three of them then throws.
        EXPECT_EQ(run(reader.LoadAsync(10)), 2u);
        EXPECT_THROW(reader.ReadBytes(3), LinkError);
    }
    {
        Pair pair;
        LinkReader reader(pair.ours);
        Outcome<quint32> load;
        auto running = captureInto(reader.LoadAsync(1), &load);
        spinFor(20ms);
        ASSERT_FALSE(load.done);
        // Closing our own end finishes the waiting load with 0, just as an end of stream would;
        // Cancel, tested further down, makes it throw.
        pair.ours->close();
        ASSERT_TRUE(waitUntil([&] { return load.done; }));
        EXPECT_EQ(load.value, 0u);
    }
    {
        // The blocking form, as the server's pool thread uses it.
        Pair pair;
        LinkReader reader(pair.ours);
        // Starts at -1 so that a Load that returned 0 can be told from one that never returned.
        std::atomic<int> loaded{-1};
        std::thread blocked([&] { loaded = int(reader.Load(1)); });
        // Gives the thread time to enter Load, so that close() has a blocked call to wake. If it
        // did not wake it, join() would hang.
        std::this_thread::sleep_for(20ms);
        pair.ours->close();
        blocked.join();
        EXPECT_EQ(loaded.load(), 0);
    }
}

// Loads of every size, consumed in every way, while the storage moves and grows under them;
// the runs taken out stay as they were while later loads fill the buffer again.
TEST(LinkReader, MixedLoadsAndConsumesKeepTheStreamInOrder) {
    constexpr qsizetype kTotal = 900'000;
    // The pattern repeats every 251 bytes, which divides no power of two, so data moved by a block
    // size shows. A shift of 64 KiB, for instance, changes the expected value by 25, the remainder
    // of 65536 by 251.
    auto byteAt = [](qsizetype i) {
        return char(i % 251);
    };
    for (const auto options : {InputStreamOptions::None, InputStreamOptions::ReadAhead}) {
        SCOPED_TRACE(int(options));
        Pair pair;
        LinkReader reader(pair.ours);
        reader.setInputStreamOptions(options);
        std::thread writer([&] {
            QByteArray all(kTotal, Qt::Uninitialized);
            for (qsizetype i = 0; i < kTotal; ++i)
                all[i] = byteAt(i);
            pair.send(all);
        });
        qsizetype next = 0;
        std::vector<std::pair<qsizetype, QByteArray>> kept;
        const quint32 loads[] = {1, 5'000, 70'000, 3, 200'000, 64 * 1024, 150'000};
        for (int round = 0; next < kTotal; ++round) {
            // One pass through the seven sizes takes 490540 bytes. In the second pass the last
            // load is cut from 150000 to the 68920 that remain; without the cut it would wait for
            // bytes that never come, as the peer stays open.
            const quint32 want = std::min<quint32>(loads[round % 7], quint32(kTotal - next));
            ASSERT_GE(run(reader.LoadAsync(want)), want);
            // A view into the reader's own buffer, used only until the switch below consumes from
            // it.
            const QByteArrayView seen = reader.Buffered();
            ASSERT_GE(seen.size(), qsizetype(want));
            ASSERT_EQ(seen[0], byteAt(next)) << "at " << next;
            ASSERT_EQ(seen[want - 1], byteAt(next + want - 1)) << "at " << next;
            // Three ways to consume against seven sizes, so a size meets a different way on the
            // second pass: the load of 1 is read in round 0 and skipped in round 7.
            switch (round % 3) {
            case 0:
                kept.emplace_back(next, reader.ReadBytes(want));
                break;
            case 1:
                reader.Skip(want);
                break;
            default:
                ASSERT_EQ(char(reader.ReadByte()), byteAt(next));
                reader.Skip(want - 1);
            }
            next += want;
        }
        writer.join();
        EXPECT_EQ(reader.UnconsumedBufferLength(), 0u);
        EXPECT_THROW(reader.Skip(1), LinkError);
        // Checked only after all loads are done, when the buffer behind these runs has been
        // refilled many times. A run that still shared that storage would show later bytes here.
        for (const auto& [at, taken] : kept) {
            for (qsizetype i = 0; i < taken.size(); ++i)
                ASSERT_EQ(taken[i], byteAt(at + i)) << "at " << at + i;
        }
    }
}

// An owner going away cannot count on another event-loop turn: the waiting load ends inside
// the call, so its coroutine frame does not outlive the reader.
TEST(LinkReader, CancelOrDestructionEndsAWaitingLoadAtOnce) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
        Pair pair;
        auto reader = std::make_unique<LinkReader>(pair.ours);
        Outcome<quint32> load;
        auto running = captureInto(reader->LoadAsync(1), &load);
        spinFor(20ms);
        ASSERT_FALSE(load.done);
        if (destroy)
            reader.reset();
        else
            reader->Cancel();
        EXPECT_TRUE(load.done);
        EXPECT_TRUE(load.threw<LinkError>());
        if (!destroy) {
            // Data is ready this time, yet a cancelled reader still refuses to load: Cancel is
            // final.
            pair.send("late");
            EXPECT_TRUE(drive(reader->LoadAsync(1)).threw<LinkError>());
        }
    }
}

TEST(LinkReader, DetachedReaderRefusesLoads) {
    Pair pair;
    LinkReader reader(pair.ours);
    // Detaching hands back the same socket, still open, and only the reader loses its use of it.
    EXPECT_EQ(reader.DetachStream(), pair.ours);
    EXPECT_TRUE(drive(reader.LoadAsync(1)).threw<LinkError>());
    EXPECT_FALSE(pair.ours->isClosed());
}

TEST(LinkWriter, StoresFromTwoThreadsArriveWholeAndInOrder) {
    Pair pair;
    LinkWriter writer(pair.ours);
    constexpr int kPerThread = 300;
    // The threads share one writer and take no lock between WriteBytes and StoreAsync. What has to
    // hold is that each chunk stays whole and each thread's chunks keep their order; how a and b
    // interleave is left open.
    auto produce = [&](char tag) {
        for (int i = 0; i < kPerThread; ++i) {
            // Sizes vary so that a torn chunk would show as a run of mixed tags.
            writer.WriteBytes(QByteArray(1 + (i * 37) % 3000, tag) + '\n');
            (void)writer.StoreAsync();
        }
    };
    qsizetype total = 0;
    // Two threads each send the tag bytes plus a newline, hence the 2 where the size formula has
    // 1. For i = 1 that is 38 and 1, so 78 bytes for both.
    for (int i = 0; i < kPerThread; ++i)
        total += 2 * (2 + (i * 37) % 3000);
    QByteArray got;
    // Has to run alongside the producers, or the socket would fill up and the stores would stall.
    std::thread reader([&] { got = pair.receive(total); });
    std::thread a(produce, 'a'), b(produce, 'b');
    a.join();
    b.join();
    reader.join();
    ASSERT_EQ(got.size(), total);
    int nextA = 0, nextB = 0;
    for (const QByteArray& chunk : got.split('\n')) {
        // The data ends in a newline, so split() yields an empty last piece.
        if (chunk.isEmpty())
            continue;
        const char tag = chunk[0];
        ASSERT_EQ(chunk, QByteArray(chunk.size(), tag)) << "a chunk was torn";
        // Each tag has its own counter, from which the expected size is worked out again. A lost,
        // repeated or swapped chunk shows as a wrong size.
        int& next = tag == 'a' ? nextA : nextB;
        ASSERT_EQ(chunk.size(), 1 + (next * 37) % 3000) << "chunks out of order";
        ++next;
    }
    EXPECT_EQ(nextA, kPerThread);
    EXPECT_EQ(nextB, kPerThread);
}

TEST(LinkWriter, StoreResultsTellWhatReachedTheSocket) {
    // Without a socket the writer simply collects bytes, and DetachBuffer hands them over.
    // WriteString returns the UTF-8 length, so the single character é counts as 2.
    LinkWriter memory;
    memory.WriteByte(0x25);
    EXPECT_EQ(memory.WriteString(QStringLiteral("é")), 2u);
    EXPECT_EQ(memory.DetachBuffer(), QByteArray("\x25\xc3\xa9"));

    Pair pair;
    LinkWriter writer(pair.ours);
    writer.WriteString(QStringLiteral("OK\r\n"));
    auto stored = writer.StoreAsync();
    stored.waitForFinished();
    EXPECT_EQ(stored.result(), 4u);
    EXPECT_EQ(pair.receive(4), "OK\r\n");

    writer.DetachStream();
    writer.WriteString(QStringLiteral("lost"));
    auto none = writer.StoreAsync();
    // With no stream the store completes with 0 and the buffer is emptied as well: the bytes are
    // dropped, not kept for a later stream.
    EXPECT_EQ(none.result(), 0u);
    EXPECT_EQ(writer.UnstoredBufferLength(), 0u);

    pair.ours->close();
    // Writing to a closed socket completes with 0 and reports no exception.
    auto afterClose = pair.ours->write("x");
    afterClose.waitForFinished();
    EXPECT_EQ(afterClose.result(), 0u);
}

// Every socket's writes share one thread: a peer that stops reading holds up its own socket
// only, and closing that socket ends its wait at once.
TEST(StreamSocket, APeerThatDoesNotReadHoldsUpOnlyItsOwnSocket) {
    Pair stalled, other(100'000);
    auto stuck = stalled.ours->write(QByteArray(8 * 1024 * 1024, 's'));
    spinFor(50ms);
    ASSERT_FALSE(stuck.isFinished()); // more than the socket's buffers hold
    EXPECT_GT(stalled.ours->queuedBytes(), 0);

    auto line = other.ours->write("hello\n");
    EXPECT_EQ(other.receive(6), "hello\n");
    line.waitForFinished();
    EXPECT_EQ(line.result(), 6u);

    stalled.ours->close();
    ASSERT_TRUE(waitUntil([&] { return stuck.isFinished(); }, 2s));
    EXPECT_LT(stuck.result(), 8u * 1024 * 1024);
    EXPECT_EQ(stalled.ours->queuedBytes(), 0);
}

// Lower bounds only, which a slow machine cannot break; the frame-age benchmarks show how close.
TEST(StreamSocket, ACappedLinkIsASerialLineAtItsRate) {
    constexpr quint64 kRate = 80'000;
    Pair pair(kRate);
    // Milliseconds from the write to the last of `count` bytes.
    const auto lastByteAfter = [&](qsizetype count) {
        QElapsedTimer clock;
        clock.start();
        auto done = pair.ours->write(QByteArray(count, 'z'));
        EXPECT_EQ(pair.receive(count).size(), count);
        done.waitForFinished();
        return double(clock.nsecsElapsed()) / 1e6;
    };
    // A frame after idle: its last byte n / rate later (89 ms here), not a slice early.
    EXPECT_GE(lastByteAfter(7'120), 88.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A short line after idle takes its own length, not nothing.
    EXPECT_GE(lastByteAfter(1'200), 14.0);
}

TEST(StreamSocket, ThroughputCapPacesWrites) {
    constexpr quint64 kRate = 100'000;
    Pair pair(kRate);
    QElapsedTimer clock;
    clock.start();
    auto done = pair.ours->write(QByteArray(30'000, 'z'));
    // receive() blocks this thread without running its event loop, so the paced write has to get
    // through without that loop.
    EXPECT_EQ(pair.receive(30'000).size(), 30'000);
    done.waitForFinished();
    // 30 KB at 100 KB/s takes 300 ms; only a lower bound, which a slow machine cannot break.
    EXPECT_GE(clock.elapsed(), 250);
}
