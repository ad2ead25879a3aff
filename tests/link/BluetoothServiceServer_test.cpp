// The camera-mode server against a scripted phone on the loopback link.
#include "EventLog.h"
#include "LoopbackEnv.h"
#include "PhonePeer.h"
#include "link/BluetoothServiceServer.h"
#include "platform/link/LoopbackRegistry.h"
#include "protocol/AppShared.h"
#include "protocol/BluetoothServiceHelper.h"
#include "support/AppSharedGuard.h"
#include "support/TestClock.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace pivora;
using namespace pivora::test;
using Status = BluetoothServiceEnum::Status;

namespace {

// The value text is what the tests vary most; the last two arguments stay fixed.
// BuildRemoteCommand's result is dereferenced without a check, so it must hold a command for the
// arguments passed here.
QByteArray command(int type, int name, int mode, const std::string& value) {
    return QByteArray::fromStdString(
        *BluetoothServiceHelper::BuildRemoteCommand(type, name, mode, value, -100003, 4000));
}

// The log and the actions outlive the server: its pool thread reports until it is gone.
struct Listening {
    // Members are destroyed in reverse order, so the environment declared first is still in place
    // while the server shuts down.
    LoopbackEnv env;
    EventLog log;
    std::mutex actionsMutex;
    std::vector<CommandData> actions;
    BluetoothServiceServer server;

    // The environment and both handlers are set before InitializeServer(), so start-up sees the
    // fault and its first report cannot be missed. The wait accepts any first event, a failure
    // message included, so a faulty start also gets through the constructor.
    explicit Listening(const char* faults = "") {
        env.set("PIVORA_LOOPBACK_ID", "cam");
        env.set("PIVORA_LOOPBACK_FAULTS", faults);
        server.ServiceEvent.add(log.handler<BluetoothServiceServer>());
        server.ActionEvent.add(
            [this](BluetoothServiceServer*, const BluetoothServiceActionArgs& a) {
                // Actions arrive on the connection's thread while the test thread reads them, so
                // both sides take this lock.
                std::lock_guard lock(actionsMutex);
                actions.push_back(a.commandData);
            });
        server.InitializeServer();
        EXPECT_TRUE(log.waitForCount(1));
    }
    // Returns a copy made under the lock, so the caller can inspect it while more actions arrive.
    std::vector<CommandData> actionsSoFar() {
        std::lock_guard lock(actionsMutex);
        return actions;
    }
};

// The base is built first, so the server has reported its start before the phone tries to connect.
// On the way out the phone goes first, and the server is destroyed after it.
struct Connected : Listening {
    std::unique_ptr<PhoneRemote> phone;
    Connected() {
        phone = std::make_unique<PhoneRemote>("cam");
        EXPECT_TRUE(phone->connected);
        // The two events are the start-up report and the connection. Tests built on this fixture
        // therefore find their own events from index 2, and waiting for a count of 4 means two
        // more.
        EXPECT_TRUE(log.waitForCount(2));
        // The writer exists just after the event; a send made before it is lost.
        EXPECT_TRUE(waitUntil([&] {
            // Each round sends another probe, because one made before the writer exists is never
            // delivered later. Several may be on their way once the first arrives.
            server.SendData(QStringLiteral("probe"));
            spinFor(5ms);
            return !peer().received.isEmpty();
        }));
        // Late probes would otherwise mix with the bytes a test compares, so this waits for 100 ms
        // without new data before clearing.
        peer().settleAndClear();
    }
    PeerSocket& peer() { return *phone->connection; }
};

} // namespace

TEST(BluetoothServiceServerStart, PublishesTheServiceAndReportsEachStartUpOutcome) {
    {
        Listening up;
        EXPECT_EQ(up.log.snapshot(),
                  (std::vector<LoggedEvent>{
                      {Status::None, "Ready to be connected, listening...", true}}));
        const auto attributes = platform::LoopbackRegistry::serviceAttributes("cam", serviceUuid());
        ASSERT_TRUE(attributes);
        // Key 0x100 is 256, the same key PhoneCamera writes in its JSON. In the expected record
        // the second byte, 0x16, is 22, the length of the text after it.
        EXPECT_EQ(attributes->value(0x100), nameRecord());
        up.server.Disconnect();
        // Checked with no wait in between: the service entry must be gone by the time Disconnect()
        // returns.
        EXPECT_FALSE(platform::LoopbackRegistry::serviceAttributes("cam", serviceUuid()));
        EXPECT_EQ(up.log.snapshot().back(), (LoggedEvent{Status::None, "Disconnected", true}));
        up.server.Disconnect(); // again, and again it says so
        EXPECT_EQ(up.log.size(), 3u);
    }
    const std::pair<const char*, const char*> rows[] = {
        {"radio-off", "Bluetooth radio is not turned on."},
        {"advertise-refused", "Error occurred, please try again."},
    };
    for (const auto& [fault, message] : rows) {
        SCOPED_TRACE(fault);
        Listening failed(fault);
        // The constructor has already seen one event; this pause gives an unwanted second one time
        // to show up before the exact comparison.
        spinFor(30ms);
        EXPECT_EQ(failed.log.snapshot(), (std::vector<LoggedEvent>{{Status::None, message, true}}));
        EXPECT_EQ(failed.server.DeviceStatus(), Status::None);
    }
}

TEST(BluetoothServiceServerStart, DisconnectDuringStartUpAbandonsIt) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "cam");
    EventLog log;
    BluetoothServiceServer server;
    server.ServiceEvent.add(log.handler<BluetoothServiceServer>());
    server.InitializeServer();
    // Called straight after InitializeServer(), with no wait between, so start-up has not reported
    // yet. "Disconnected" must then be the only message, and no socket file may remain.
    server.Disconnect();
    spinFor(50ms);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Disconnected"}));
    EXPECT_FALSE(QFile::exists(platform::LoopbackRegistry::socketPath("cam", serviceUuid())));
}

// Start-up reports on the UI thread; a Disconnect made meanwhile on another thread says so
// only once the report's handlers are done.
TEST(BluetoothServiceServerStart, ADisconnectOnAnotherThreadWaitsForStartUpsReport) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "cam");
    EventLog log;
    BluetoothServiceServer server;
    std::thread other;
    std::atomic<bool> reportHandled{false};
    // Stays -1 until "Disconnected" is seen, then holds 1 if the report's handler had finished and
    // 0 if not.
    std::atomic<int> disconnectedAfterReport{-1};
    server.ServiceEvent.add(log.handler<BluetoothServiceServer>());
    server.ServiceEvent.add([&](BluetoothServiceServer* sender, const auto& args) {
        if (args.Message == "Ready to be connected, listening...") {
            other = std::thread([sender] { sender->Disconnect(); });
            // Holds the report open while the other thread calls Disconnect(). If that call did
            // not wait, its event would fall within these 50 ms, find reportHandled still false
            // and record 0.
            std::this_thread::sleep_for(50ms);
            reportHandled = true;
        } else if (args.Message == "Disconnected") {
            disconnectedAfterReport = reportHandled ? 1 : 0;
        }
    });
    server.InitializeServer();
    ASSERT_TRUE(log.waitForCount(2));
    // The log can reach two events before the second handler has stored its result. Once the
    // thread is joined, Disconnect() has returned and the value can be read.
    other.join();
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Ready to be connected, listening...", "Disconnected"}));
    EXPECT_EQ(disconnectedAfterReport, 1);
    EXPECT_FALSE(platform::LoopbackRegistry::serviceAttributes("cam", serviceUuid()));
}

// A phone that connects the moment the listening socket exists, before the service is
// advertised, and hangs up at once. Start-up must see the link end: it reports before the
// connection does, never after "Disconnected", and leaves nothing advertised.
TEST(BluetoothServiceServerStart, PhoneThatConnectsAtBindAndHangsUpEndsTheServer) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "cam");
    // Zeroed first because the path is copied in without its terminator; it must be shorter than
    // sun_path for a null byte to follow it.
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    const QByteArray path =
        QFile::encodeName(platform::LoopbackRegistry::socketPath("cam", serviceUuid()));
    std::memcpy(target.sun_path, path.constData(), size_t(path.size()));
    // The name after "Connected to " is empty because this phone binds no address and publishes no
    // device entry.
    const std::vector<std::string> expected{"Ready to be connected, listening...", "Connected to ",
                                            "Connection lost.", "Disconnected"};
    // The gap between binding the socket and advertising the service is short, so many rounds give
    // the phone more chances to land in it.
    for (int life = 0; life < 100; ++life) {
        SCOPED_TRACE(life);
        std::atomic<bool> stop{false};
        std::thread phone([&] {
            // Retries with a new socket until the server has bound its path. The close right after
            // a successful connect is the hang-up; stop ends the loop if no attempt gets in.
            while (!stop) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const bool in =
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0;
                ::close(fd);
                if (in)
                    return;
            }
        });
        EventLog log;
        {
            BluetoothServiceServer server;
            server.ServiceEvent.add(log.handler<BluetoothServiceServer>());
            server.InitializeServer();
            const bool ended = log.waitForCount(4);
            // The thread is stopped and joined before the assertions, since a failed ASSERT
            // returns from the test and destroying a joinable std::thread terminates the process.
            stop = true;
            phone.join();
            ASSERT_TRUE(ended) << ::testing::PrintToString(log.messages());
            spinFor(5ms); // a late start-up step would report now
            ASSERT_EQ(log.messages(), expected);
            EXPECT_FALSE(platform::LoopbackRegistry::serviceAttributes("cam", serviceUuid()));
            EXPECT_FALSE(QFile::exists(QFile::decodeName(path)));
        }
    }
}

TEST(BluetoothServiceServerConnection, AcceptsOnePhoneOnAPoolThread) {
    Listening up;
    PhoneRemote phone("cam");
    ASSERT_TRUE(up.log.waitForCount(2));
    EXPECT_EQ(up.log.snapshot()[1], (LoggedEvent{Status::Connected, "Connected to Phone", false}));
    EXPECT_TRUE(up.server.IsConnected());
    ASSERT_TRUE(up.server.Device());
    // The id is "loopback:" followed by "phone", the id PhoneRemote uses by default.
    EXPECT_EQ(up.server.Device()->Id, "loopback:phone");

    // The listener is gone: a second phone is not served and the first link goes on.
    PhoneRemote second("cam", "phone2", "Second");
    EXPECT_FALSE(second.connected);
    phone.connection->send("bad\r\n");
    ASSERT_TRUE(phone.connection->waitForBytes(4));
    EXPECT_EQ(phone.connection->received, "OK\r\n");
    // Still the start-up and connection events: the second phone's attempt raised none.
    EXPECT_EQ(up.log.size(), 2u);
}

// Two phones at once: both may be accepted before the listener closes, but only one takes the
// link; the other is refused or closed.
TEST(BluetoothServiceServerConnection, TwoPhonesAtOnceGiveOneLink) {
    Listening up;
    PhoneRemote first("cam", "phone1", "First");
    PhoneRemote second("cam", "phone2", "Second");
    ASSERT_TRUE(up.log.waitForCount(2));
    spinFor(50ms);
    const auto messages = up.log.messages();
    // Exactly two messages after the pause means one start-up report and one connection; a second
    // accepted phone must not be announced.
    ASSERT_EQ(messages.size(), 2u);
    const bool firstWon = messages[1] == "Connected to First";
    EXPECT_TRUE(firstWon || messages[1] == "Connected to Second") << messages[1];
    // The winner is taken from the server's event, not from the connected flags, because connect()
    // can succeed for both phones.
    PhoneRemote& winner = firstWon ? first : second;
    PhoneRemote& loser = firstWon ? second : first;
    // The loser passes if its connect() failed; otherwise the server must close its socket.
    EXPECT_TRUE(!loser.connected || loser.connection->waitForClose());
    winner.connection->send("bad\r\n");
    ASSERT_TRUE(winner.connection->waitForBytes(4));
    EXPECT_EQ(winner.connection->received, "OK\r\n");
}

// "Connected to " comes before the connection's writer exists: what a handler sends in reply
// is lost, and a waited send is done at once.
TEST(BluetoothServiceServerConnection, ConnectedEventPrecedesTheWriterAndNamesAnUnnamedPeer) {
    Listening up;
    std::atomic<int> waitedSend{0}; // 1: done at once, 2: it waited
    up.server.ServiceEvent.add([&](BluetoothServiceServer* server, const auto& args) {
        if (args.Status != Status::Connected)
            return;
        server->SendData(QStringLiteral("early"));
        // isReady() is asked right after the call, so 1 means the send finished without
        // suspending.
        waitedSend = server->SendData2(QStringLiteral("early2")).isReady() ? 1 : 2;
    });
    PhoneRemote phone("cam", QString());
    ASSERT_TRUE(phone.connected);
    ASSERT_TRUE(up.log.waitForCount(2));
    EXPECT_EQ(up.log.snapshot()[1], (LoggedEvent{Status::Connected, "Connected to ", false}));
    // The log's count does not show that this second handler has run, so its result is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return waitedSend != 0; }));
    EXPECT_EQ(waitedSend, 1);
    phone.connection->send("bad\r\n");
    ASSERT_TRUE(phone.connection->waitForBytes(4));
    // Leaves time for "early" or "early2" to turn up, so the comparison shows they were dropped
    // and not merely late.
    spinFor(30ms);
    EXPECT_EQ(phone.connection->received, "OK\r\n");
}

// A frame begun on "Connected to " loses its header to the missing writer. Its payload and
// trailer, sent once the writer exists, must not reach the phone as a frame without a header,
// nor hold other messages back; the next frame goes out whole.
TEST(BluetoothServiceServerConnection, FrameBegunBeforeTheWriterIsDroppedWhole) {
    Listening up;
    up.server.ServiceEvent.add([](BluetoothServiceServer* server, const auto& args) {
        if (args.Status == Status::Connected)
            server->SendData2(QByteArray("hdr1"));
    });
    PhoneRemote phone("cam");
    ASSERT_TRUE(phone.connected);
    ASSERT_TRUE(up.log.waitForCount(2));
    PeerSocket& peer = *phone.connection;
    peer.send("bad\r\n");
    ASSERT_TRUE(peer.waitForBytes(4)); // answered: the writer exists now

    // Takes the task by value, which keeps it alive until runTask returns and lets the calls below
    // pass temporaries.
    const auto sent = [](QCoro::Task<> task) {
        return runTask(task);
    };
    // The dropped payload's send must still complete with success, so a caller in the middle of a
    // frame is not left waiting.
    ASSERT_TRUE(sent(up.server.SendFrameData2(QByteArray("payload1"))));
    up.server.SendData(QStringLiteral("text"));
    ASSERT_TRUE(sent(up.server.SendData2(QStringLiteral("\r\n\r\n"))));

    ASSERT_TRUE(sent(up.server.SendData2(QByteArray("hdr2"))));
    ASSERT_TRUE(sent(up.server.SendFrameData2(QByteArray("payload2"))));
    ASSERT_TRUE(sent(up.server.SendData2(QStringLiteral("\r\n\r\n"))));
    // The header and the text gain "\r\n", the payload goes out as given, and the trailer already
    // ends in "\r\n" so nothing is added. That makes 4 + 6 + 6 + 8 + 4 = 28 bytes, with no trace
    // of the first frame.
    const QByteArray expected("OK\r\ntext\r\nhdr2\r\npayload2\r\n\r\n");
    ASSERT_TRUE(peer.waitForBytes(expected.size()));
    spinFor(30ms);
    EXPECT_EQ(peer.received, expected);
}

TEST(BluetoothServiceServerConnection, UntakeableSocketReportsAnErrorThenDisconnects) {
    Listening up("accept-fail");
    PhoneRemote phone("cam");
    // The phone's own connect() can succeed here; the fault shows only on the server's side, so no
    // "Connected to" event appears among the three.
    ASSERT_TRUE(up.log.waitForCount(3));
    EXPECT_EQ(up.log.messages(),
              (std::vector<std::string>{"Ready to be connected, listening...",
                                        "Error occurred, please try again.", "Disconnected"}));
    EXPECT_TRUE(phone.connection->waitForClose());
}

TEST(BluetoothServiceServerConnection, PeerCloseAndPageDisconnectGiveTheirSequences) {
    {
        Connected link;
        link.phone->connection->close();
        ASSERT_TRUE(link.log.waitForCount(4));
        spinFor(30ms);
        const auto events = link.log.snapshot();
        // Skips the fixture's two events. The last field is false for what the connection raises
        // by itself and true for a Disconnect() made by the test.
        EXPECT_EQ(std::vector(events.begin() + 2, events.end()),
                  (std::vector<LoggedEvent>{{Status::Disconnected, "Connection lost.", false},
                                            {Status::None, "Disconnected", false}}));
        EXPECT_EQ(link.server.DeviceStatus(), Status::None);
        PhoneRemote again("cam", "phone3");
        EXPECT_FALSE(again.connected); // one connection per server
    }
    {
        Connected link;
        link.server.Disconnect();
        // One event more than when the phone hangs up: the call reports "Disconnected" itself,
        // then the ending connection adds its own two.
        ASSERT_TRUE(link.log.waitForCount(5));
        spinFor(30ms);
        const auto events = link.log.snapshot();
        EXPECT_EQ(std::vector(events.begin() + 2, events.end()),
                  (std::vector<LoggedEvent>{{Status::None, "Disconnected", true},
                                            {Status::Disconnected, "Connection lost.", false},
                                            {Status::None, "Disconnected", false}}));
        EXPECT_TRUE(link.peer().waitForClose());
    }
}

// A handler may end the link from inside any event, on the thread that raised it: the
// Disconnect runs within that event, and what follows keeps its order.
TEST(BluetoothServiceServerConnection, AHandlerMayDisconnectInsideAnyEvent) {
    enum class Then { Nothing, PhoneHangsUp, PageDisconnects };
    struct Row {
        const char* at;
        Then then;
        std::vector<std::string> after; // the events after "Ready to be connected, listening..."
    };
    // Nested calls explain the repeats. In the third row the handler's Disconnect() reports inside
    // "Connection lost.", then the connection reports its own end. In the last row the page's call
    // and the handler's call each say "Disconnected" before the connection's two events follow.
    const Row rows[] = {
        {"Ready to be connected, listening...", Then::Nothing, {"Disconnected"}},
        {"Connected to Phone", Then::Nothing, {"Connected to Phone", "Disconnected"}},
        {"Connection lost.",
         Then::PhoneHangsUp,
         {"Connected to Phone", "Connection lost.", "Disconnected", "Disconnected"}},
        {"Disconnected",
         Then::PageDisconnects,
         {"Connected to Phone", "Disconnected", "Disconnected", "Connection lost.",
          "Disconnected"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.at);
        LoopbackEnv env;
        env.set("PIVORA_LOOPBACK_ID", "cam");
        EventLog log;
        BluetoothServiceServer server;
        std::atomic<bool> once{false};
        server.ServiceEvent.add(log.handler<BluetoothServiceServer>());
        server.ServiceEvent.add([&](BluetoothServiceServer* sender, const auto& args) {
            // Without the flag the "Disconnected" row would recurse without end, since each
            // Disconnect() raises that message again. The exchange runs only when the message
            // matches, so other events do not use it up.
            if (args.Message == row.at && !once.exchange(true))
                sender->Disconnect();
        });
        server.InitializeServer();
        ASSERT_TRUE(log.waitForCount(1));
        std::unique_ptr<PhoneRemote> phone;
        // Each row but the first needs a phone, the second too, although nothing further is done
        // there after the connection.
        if (row.then != Then::Nothing || std::string(row.at) == "Connected to Phone") {
            phone = std::make_unique<PhoneRemote>("cam");
            ASSERT_TRUE(log.waitForCount(2));
            // The read loop runs once the writer is there: it answers.
            if (row.then != Then::Nothing) {
                phone->connection->send("bad\r\n");
                ASSERT_TRUE(phone->connection->waitForBytes(4));
            }
        }
        if (row.then == Then::PhoneHangsUp)
            phone->connection->close();
        if (row.then == Then::PageDisconnects)
            server.Disconnect();
        // One is added for the start-up report, which the rows leave out.
        ASSERT_TRUE(log.waitForCount(row.after.size() + 1));
        spinFor(30ms);
        auto expected = row.after;
        expected.insert(expected.begin(), "Ready to be connected, listening...");
        EXPECT_EQ(log.messages(), expected);
        EXPECT_FALSE(platform::LoopbackRegistry::serviceAttributes("cam", serviceUuid()));
    }
}

TEST(BluetoothServiceServerReadLoop, DispatchTableAndReplies) {
    // Declared before the link so that it outlives the server, whose read loop writes
    // PreviewFrameSize.
    AppSharedGuard shared;
    Connected link;
    // Starts at a value other than 1024, so the later check proves that the command changed it.
    AppShared::PreviewFrameSize = 480;
    link.peer().send(command(2001, 3011, 1001, "video"));  // capture mode: action
    link.peer().send(command(2002, 3005, 1002, "none"));   // shutter: action
    link.peer().send(command(2002, 3033, 1002, "x"));      // any name with REQUEST_ACTION
    link.peer().send(command(2002, 3005, 1007, "status")); // a response: nothing
    link.peer().send(command(2001, 3026, 1001, "2"));      // flash: nothing
    link.peer().send(command(2000, 3003, 1000, ""));       // camera info: nothing
    link.peer().send(command(2008, 3047, 1001, "1024"));
    link.peer().send("bAd\r\nOK\r\n  \r\nFOCUSING:::1:::2:::3:::4:::On:::\r\n");
    // The expected replies are 4 + 5 + 5 = 14 bytes: "bad" gets OK in mixed case too, and one of
    // the four lines gets no reply. As these lines follow the commands on the same stream, their
    // replies also show that the commands have been read.
    ASSERT_TRUE(link.peer().waitForBytes(14));
    spinFor(50ms);
    EXPECT_EQ(link.peer().received, "OK\r\nBAD\r\nBAD\r\n");
    const auto actions = link.actionsSoFar();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].Value, "video");
    EXPECT_EQ(int(actions[0].Name), 3011);
    EXPECT_EQ(actions[1].Value, "none");
    EXPECT_EQ(int(actions[2].Name), 3033);
    EXPECT_EQ(AppShared::PreviewFrameSize.load(), 1024u);

    // Kept as asked, the largest too: the frame timer bounds the frame it makes.
    link.peer().send(command(2008, 3047, 1001, " +99999 "));
    // Surrounding blanks and a plus sign are accepted, so " +99999 " is stored as 99999. This
    // command sends no reply, so the value itself is polled.
    ASSERT_TRUE(waitUntil([] { return AppShared::PreviewFrameSize.load() == 99999u; }));
    link.peer().send(command(2008, 3047, 1001, "4294967295"));
    // 4294967295 is the largest 32-bit unsigned value; the next test sends one more and expects
    // the link to end.
    ASSERT_TRUE(waitUntil([] { return AppShared::PreviewFrameSize.load() == 4294967295u; }));
    EXPECT_TRUE(link.server.IsConnected());
}

TEST(BluetoothServiceServerReadLoop, BadPreviewSizeOrFailingHandlerEndsTheLink) {
    // Covers letters, an empty value, a negative number and 2^32, one past the largest accepted.
    // Each needs a fresh link because the bad value ends it.
    for (const char* value : {"abc", "", "-1", "4294967296"}) {
        SCOPED_TRACE(value);
        Connected link;
        link.peer().send(command(2008, 3047, 1001, value));
        ASSERT_TRUE(link.log.waitForCount(4));
        EXPECT_EQ(link.log.messages()[2], "Connection lost.");
        EXPECT_EQ(link.log.messages()[3], "Disconnected");
        EXPECT_TRUE(link.peer().waitForClose());
    }
    Connected link;
    // The exception must stop at the connection: the link ends just as it does for a bad value,
    // and the process goes on.
    link.server.ActionEvent.add([](BluetoothServiceServer*, const BluetoothServiceActionArgs&) {
        throw std::runtime_error("page failed");
    });
    link.peer().send(command(2002, 3005, 1002, "none"));
    ASSERT_TRUE(link.log.waitForCount(4));
    EXPECT_EQ(link.log.messages()[2], "Connection lost.");
}

TEST(BluetoothServiceServerSend, SixOperationsWriteTheirBytes) {
    {
        LoopbackEnv env;
        BluetoothServiceServer idle;
        idle.SendData(QStringLiteral("x"));
        auto waited = idle.SendData2(QStringLiteral("x"));
        EXPECT_TRUE(waited.isReady()); // no writer: done at once
    }
    Connected link;
    // Text and byte messages gain "\r\n" only if they lack it: "one" becomes "one\r\n", while
    // "two\r\n" is not doubled. SendFrameData adds nothing.
    link.server.SendData(QStringLiteral("one"));
    link.server.SendData(QByteArray("two\r\n"));
    link.server.SendFrameData(QByteArray("\x01\x02", 2));
    auto header = link.server.SendData2(QByteArray("hdr"));
    ASSERT_TRUE(runTask(header));
    // The payload holds a line end of its own and a non-text byte, and must arrive unchanged
    // between header and trailer. The explicit length gives its three bytes.
    auto frame = link.server.SendFrameData2(QByteArray("\r\n\xff", 3));
    ASSERT_TRUE(runTask(frame));
    auto trailer = link.server.SendData2(QStringLiteral("\r\n\r\n"));
    ASSERT_TRUE(runTask(trailer));
    const QByteArray expected = QByteArray("one\r\ntwo\r\n\x01\x02hdr\r\n\r\n\xff\r\n\r\n");
    ASSERT_TRUE(link.peer().waitForBytes(expected.size()));
    EXPECT_EQ(link.peer().received, expected);

    // A frame left open holds other messages back for a second, then they go out.
    link.peer().received.clear();
    TestClock clock;
    // With the clock stopped, the one-second hold runs only on advance(), however long the real
    // waits take.
    clock.stop();
    auto lone = link.server.SendData2(QByteArray("hdr2"));
    ASSERT_TRUE(runTask(lone));
    link.server.SendData(QStringLiteral("held"));
    // Stops 1 ms short of the limit. The real 50 ms wait then gives a message released too early
    // time to arrive, and the last millisecond must let it out.
    clock.advance(999ms);
    spinFor(50ms);
    EXPECT_EQ(link.peer().received, "hdr2\r\n");
    clock.advance(1ms);
    // "hdr2\r\n" and "held\r\n" are 6 bytes each, 12 together.
    ASSERT_TRUE(link.peer().waitForBytes(12));
    EXPECT_EQ(link.peer().received, "hdr2\r\nheld\r\n");

    link.server.Disconnect();
    // After Disconnect() the send completes at once and its bytes are dropped. What the phone
    // holds is compared only after its socket has closed, when nothing more can come.
    auto after = link.server.SendFrameData2(QByteArray("late"));
    EXPECT_TRUE(after.isReady());
    ASSERT_TRUE(link.peer().waitForClose());
    EXPECT_EQ(link.peer().received, "hdr2\r\nheld\r\n");
}
