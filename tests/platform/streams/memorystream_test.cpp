// The in-memory stream and its writer: positions, offset views, closing and detaching.
#include "platform/streams/InMemoryRandomAccessStream.h"
#include "platform/streams/StreamDataWriter.h"
#include "support/QtTestSupport.h"

#include <gtest/gtest.h>

namespace pivora::platform {
namespace {

TEST(MemoryStream, AWriterAtAnOffsetLeavesTheStreamsPosition) {
    auto stream = InMemoryRandomAccessStream::create();
    {
        StreamDataWriter writer(stream->GetOutputStreamAt(0));
        writer.WriteBytes("hello ");
        writer.WriteString(QStringLiteral("w\u00f6rld"));
        const auto store = writer.StoreAsync();
        ASSERT_TRUE(store.isDone()); // in memory, a store completes at once
        EXPECT_EQ(store.GetResults(), 12u);
    } // the view closes, the stream stays open
    EXPECT_FALSE(stream->isClosed());
    // The view wrote at its own offset, so the stream can be read from the start without seeking
    // back.
    EXPECT_EQ(stream->Position(), 0u);
    QByteArray buffer(64, '\0');
    // Asks for 64 bytes where 12 exist: the read ends short with the count it got, and the
    // position moves by that count, not by the size asked for.
    auto read = stream->ReadAsync(std::span<char>(buffer.data(), 64), 64, InputStreamOptions::None);
    ASSERT_TRUE(test::runTask(read));
    EXPECT_EQ(test::resultOf(read), 12u);
    EXPECT_EQ(buffer.left(12), "hello w\xc3\xb6rld");
    EXPECT_EQ(stream->Position(), 12u);
}

TEST(MemoryStream, WritesPastTheEndZeroFillTheGap) {
    auto stream = InMemoryRandomAccessStream::create();
    stream->writeAt(4, "ab");
    // Writing at 4 in an empty stream makes bytes 0 to 3 zero. The length 6 is spelled out because
    // a QByteArray built from a plain C string would stop at the first zero byte.
    EXPECT_EQ(stream->readAll(), QByteArray("\0\0\0\0ab", 6));
    stream->writeAt(1, "XYZ");
    // Bytes 1 to 3 are replaced and the size stays 6, since a write inside the stream neither
    // inserts nor cuts.
    EXPECT_EQ(stream->readAll(), QByteArray("\0XYZab", 6));
    stream->SetSize(2);
    EXPECT_EQ(stream->readAll(), QByteArray("\0X", 2));
}

TEST(MemoryStream, AWriterOnTheStreamClosesItUnlessDetached) {
    auto kept = InMemoryRandomAccessStream::create();
    {
        StreamDataWriter writer{std::shared_ptr<IRandomAccessStream>(kept)};
        writer.WriteBytes("abc");
        writer.StoreAsync().GetResults();
        // Without this the writer's destructor would close the stream at the end of the block, as
        // the second half of the test shows.
        writer.DetachStream();
    }
    EXPECT_FALSE(kept->isClosed());
    EXPECT_EQ(kept->Position(), 3u); // written at the stream's own position

    auto closed = InMemoryRandomAccessStream::create();
    { StreamDataWriter writer{std::shared_ptr<IRandomAccessStream>(closed)}; }
    // Nothing was written or stored, so destroying the writer is enough to close the stream.
    EXPECT_TRUE(closed->isClosed());
    EXPECT_THROW(closed->readAll(), StreamError);
    // Building a writer on a null stream is allowed; the error comes only when the results of a
    // store are asked for.
    StreamDataWriter late(std::shared_ptr<IOutputStream>{});
    EXPECT_THROW(late.StoreAsync().GetResults(), StreamError);
}

TEST(MemoryStream, DoesNotKeepACallersRawBuffer) {
    char raw[] = "raw bytes";
    auto stream = InMemoryRandomAccessStream::create();
    // fromRawData does not copy: the array points straight at raw. A stream that merely shared the
    // array would see the 'X' written below, so it has to take its own copy.
    stream->writeAt(0, QByteArray::fromRawData(raw, 9));
    raw[0] = 'X';
    EXPECT_EQ(stream->readAll(), "raw bytes");
}

} // namespace
} // namespace pivora::platform
