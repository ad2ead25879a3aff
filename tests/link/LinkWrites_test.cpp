// Writes never interleave: frames and status texts from the UI thread while the phone floods
// lines that the read loop answers from its pool thread. The phone's byte stream is then
// taken apart message by message.
#include "EventLog.h"
#include "LoopbackEnv.h"
#include "PhonePeer.h"
#include "link/BluetoothServiceServer.h"
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/PreviewFrameHeader.h"
#include "protocol/StatusLine.h"

#include <QTimer>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

using namespace pivora;
using namespace pivora::test;

namespace {

// Payloads hold CR LF and whole reply lines, so a reply or a line landing inside one shows.
QByteArray payloadFor(int frame) {
    // Depends on the frame number alone, so the check can rebuild the same bytes. Sizes run from
    // 20000 for frame 0 to 94664 for frame 24, and the last repeat of the pattern is cut wherever
    // the size falls.
    QByteArray out;
    const int size = 20'000 + frame * 3'111;
    while (out.size() < size)
        out += "OK\r\n" + QByteArray::number(frame) + "\r\n\xff\xd8";
    return out.left(size);
}

// Runs on the caller's event loop, so `server` and `done` must stay alive until `done` is set.
QCoro::Task<> sendFrames(BluetoothServiceServer* server, int count, bool* done) {
    for (int i = 0; i < count; ++i) {
        const QByteArray payload = payloadFor(i);
        const QByteArray header = QByteArray::fromStdString(
            *PreviewFrameHeader::BuildLine(quint32(payload.size()), 64, 48));
        // Header, payload and trailer are three separate awaits, and the text timer and the read
        // loop can ask to write between them. The parser below accepts nothing in those gaps, so
        // the server has to hold such writes back until the trailer is out.
        co_await server->SendData2(header);
        co_await server->SendFrameData2(payload);
        co_await server->SendData2(QStringLiteral("\r\n\r\n"));
    }
    *done = true;
}

} // namespace

TEST(LinkWrites, RepliesAndTextsNeverLandInsideLinesOrFrames) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "cam");
    env.set("PIVORA_LOOPBACK_RATE", "4000000"); // slow enough that frames take a while
    EventLog log;
    BluetoothServiceServer server;
    server.ServiceEvent.add(log.handler<BluetoothServiceServer>());
    server.InitializeServer();
    ASSERT_TRUE(log.waitForCount(1));
    PhoneRemote phone("cam");
    ASSERT_TRUE(log.waitForCount(2));
    // Repeats the line until one arrives, which may leave several "ready" lines on the way. They
    // are not valid messages for the parser below, so the stream is drained and cleared before the
    // real traffic starts.
    ASSERT_TRUE(waitUntil([&] {
        server.SendData(QStringLiteral("ready"));
        spinFor(5ms);
        return phone.connection->received.contains("ready\r\n");
    }));
    phone.connection->settleAndClear();

    constexpr int kFrames = 25, kFlood = 4000;
    // The flood thread writes to the bare descriptor because the QLocalSocket belongs to this
    // thread, which goes on reading through it.
    const int fd = int(phone.connection->socket->socketDescriptor());
    std::thread flood([fd] {
        for (int i = 0; i < kFlood; ++i) {
            // Even numbers send junk and odd ones bad, 2000 of each, and the test expects 2000 BAD
            // and 2000 OK in return.
            const char* line = i % 2 ? "bad\r\n" : "junk\r\n";
            size_t sent = 0;
            // A write may take only part of a line: if 4 of the 6 bytes of "junk\r\n" go out, the
            // next write starts at offset 4.
            while (sent < std::strlen(line)) {
                // The descriptor is non-blocking (the local socket set it so): wait for room.
                const ssize_t n = ::write(fd, line + sent, std::strlen(line) - sent);
                if (n > 0) {
                    sent += size_t(n);
                } else {
                    ASSERT_TRUE(errno == EAGAIN || errno == EINTR) << std::strerror(errno);
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 100);
                }
            }
        }
    });
    int texts = 0;
    QTimer textTimer;
    // Fires on this thread while waitUntil runs the event loop. The number is put in the text
    // before it is incremented, so the texts run from 0 to `texts` - 1.
    QObject::connect(&textTimer, &QTimer::timeout, [&] {
        server.SendData(
            QByteArray::fromStdString(*StatusLine::Build("text " + std::to_string(texts))));
        ++texts;
    });
    textTimer.start(1);
    bool framesDone = false;
    auto frames = sendFrames(&server, kFrames, &framesDone);
    ASSERT_TRUE(waitUntil([&] { return framesDone; }, std::chrono::seconds(60)));
    // Stopping the timer fixes `texts`, which the wait for the last text and the final count both
    // rely on.
    textTimer.stop();
    flood.join();

    // Everything sent is either out already or follows: wait for the last reply and text.
    auto complete = [&] {
        const QByteArray& got = phone.connection->received;
        // A raw count also sees the OK lines inside payloads, so this only tells when to stop
        // waiting; the exact tally comes from the parse.
        return got.count("OK\r\n") >= kFlood / 2 && got.count("BAD\r\n") >= kFlood / 2 &&
               got.contains(("text " + std::to_string(texts - 1)).c_str());
    };
    ASSERT_TRUE(waitUntil(complete, std::chrono::seconds(60)));
    // Leaves time for surplus replies to show up, which would break the exact counts.
    spinFor(50ms);

    const QByteArray stream = phone.connection->received;
    qsizetype at = 0;
    int oks = 0, bads = 0, frame = 0, statusTexts = 0;
    // Each pass starts at a message boundary and moves `at` past one whole message, so bytes that
    // landed in the wrong place surface as a bad line or a payload mismatch.
    while (at < stream.size()) {
        const qsizetype end = stream.indexOf("\r\n", at);
        ASSERT_GE(end, 0) << "stream ends inside a line at " << at;
        const std::string line = stream.mid(at, end - at).toStdString();
        // Moved on before the line is judged, so after a header `at` already points to the first
        // payload byte.
        at = end + 2;
        if (line == "OK") {
            ++oks;
            continue;
        }
        if (line == "BAD") {
            ++bads;
            continue;
        }
        const auto command = BluetoothServiceHelper::ParseCommand(line);
        ASSERT_TRUE(command && BluetoothServiceHelper::IsCommandDataValid(*command))
            << "torn line at " << at << ": " << line;
        if (StatusLine::IsStatusLine(*command)) {
            // Compares with a running number, so a lost, repeated or reordered text fails here.
            EXPECT_EQ(command->Value, "text " + std::to_string(statusTexts));
            ++statusTexts;
            continue;
        }
        ASSERT_TRUE(PreviewFrameHeader::IsHeader(*command)) << line;
        const auto header = PreviewFrameHeader::Read(command->Value);
        ASSERT_TRUE(header);
        const QByteArray expected = payloadFor(frame);
        // Cuts by the length the header announced, so a wrong length fails just as foreign bytes
        // do. For frame 0 the payload and trailer together move `at` by 20004.
        ASSERT_EQ(stream.mid(at, header->DataLength), expected) << "frame " << frame << " torn";
        at += header->DataLength;
        ASSERT_EQ(stream.mid(at, 4), "\r\n\r\n") << "trailer of frame " << frame;
        // Left in place, the trailer would be read as two empty lines.
        at += 4;
        ++frame;
    }
    EXPECT_EQ(frame, kFrames);
    EXPECT_EQ(oks, kFlood / 2);
    EXPECT_EQ(bads, kFlood / 2);
    EXPECT_EQ(statusTexts, texts);
    EXPECT_GT(texts, 0);
    server.Disconnect();
    EXPECT_TRUE(waitUntil([&] { return log.has("Connection lost."); }));
}
