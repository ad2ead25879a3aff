// The remote-mode client against a scripted phone on the loopback link.
#include "EventLog.h"
#include "LoopbackEnv.h"
#include "PhonePeer.h"
#include "imaging/PreviewImageData.h"
#include "link/BluetoothService.h"
#include "platform/devices/DeviceInformation.h"
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/PreviewFrameHeader.h"

#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace pivora;
using namespace pivora::test;
using Status = BluetoothServiceEnum::Status;

namespace {

std::shared_ptr<DeviceDisplayItem> itemFor(const QString& id, const QString& name = "Phone") {
    return std::make_shared<DeviceDisplayItem>(
        platform::DeviceInformation::create(id, name, {}, QString()));
}

// A non-empty value goes into the header command as it is, so a test can send missing, empty or
// odd numbers; length is then ignored. Otherwise the line announces length bytes at 640 x 480.
QByteArray header(quint32 length, const std::string& value = {}) {
    if (!value.empty())
        return QByteArray::fromStdString(
            *BluetoothServiceHelper::BuildRemoteCommand(2008, 3047, 1008, value, -100003, 4000));
    return QByteArray::fromStdString(*PreviewFrameHeader::BuildLine(length, 640, 480));
}

// As the phone writes it: the value's bytes as they are, not narrowed to ASCII.
QByteArray statusLine(const std::string& text) {
    return "2002:::3005:::1007:::" + QByteArray::fromStdString(text) + ":::-100027:::4002:::\r\n";
}

// A client connected to a scripted phone camera, with its events recorded.
struct Connected {
    LoopbackEnv env;
    PhoneCamera phone;
    PreviewImageData images;
    EventLog log;
    // Declared last and so destroyed first: it still holds a pointer to images and a handler that
    // writes to log.
    BluetoothService client;

    // The handler is added before Connect so that the first event is recorded; tests start with
    // exactly that one in the log. PreviewData is static and keeps bytes from an earlier test, so
    // it is cleared.
    Connected() {
        client.setImageData(&images);
        client.ServiceEvent.add(log.handler<BluetoothService>());
        client.Connect(itemFor(phone.deviceId()));
        EXPECT_TRUE(phone.waitForConnection());
        EXPECT_TRUE(log.waitForCount(1));
        PreviewImageData::PreviewData.clear();
    }
    // The read loop reports the lost link as its last act: the link has ended once it did.
    ~Connected() {
        client.Disconnect();
        EXPECT_TRUE(waitUntil([&] { return log.has("Connection lost."); }));
    }
    // Needs a live phone connection: between a reset of it and the next waitForConnection there is
    // nothing to refer to.
    PeerSocket& peer() { return *phone.connection; }
};

} // namespace

// The attempt stops before the link is made, so the phone never sees a connection, and the one
// event carries the text of the step that failed. In the last two rows no fault is set: the
// missing or unsuitable attribute is enough.
TEST(BluetoothServiceConnect, EveryFailedStepRaisesItsTextWithStatusNone) {
    struct Row {
        const char* faults;
        std::optional<QByteArray> attribute;
        std::string message;
    };
    const Row rows[] = {
        {"access-denied", nameRecord(), "Failed to access remote device."},
        {"no-device", nameRecord(), "Allowed"},
        {"no-service", nameRecord(), "Failed to connect remote device."},
        {"attribute-missing", nameRecord(), "Can't communicate with remote device."},
        {"attribute-type", nameRecord(), "Can't communicate with remote device."},
        {"", std::nullopt, "Can't communicate with remote device."},
        {"", QByteArray("\x08\x01", 2), "Can't communicate with remote device."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message + " / " + row.faults);
        LoopbackEnv env;
        env.set("PIVORA_LOOPBACK_FAULTS", row.faults);
        PhoneCamera phone("phone", "Phone", row.attribute);
        EventLog log;
        BluetoothService client;
        client.ServiceEvent.add(log.handler<BluetoothService>());
        client.Connect(itemFor(phone.deviceId()));
        ASSERT_TRUE(log.waitForCount(1));
        spinFor(30ms);
        EXPECT_EQ(log.snapshot(), (std::vector<LoggedEvent>{{Status::None, row.message, true}}));
        EXPECT_EQ(client.DeviceStatus(), Status::None);
        EXPECT_EQ(phone.connection, nullptr);
    }
}

TEST(BluetoothServiceConnect, AnotherServiceNameIsAcceptedAndAFailedConnectIsSilent) {
    {
        LoopbackEnv env;
        // The literal is split because the letters abc are hex digits and would join the escape
        // before them. Only the name differs from what the client expects, and that is no reason
        // to refuse.
        PhoneCamera phone("phone", "Phone",
                          QByteArray("\x25\x03"
                                     "abc",
                                     5));
        EventLog log;
        BluetoothService client;
        client.ServiceEvent.add(log.handler<BluetoothService>());
        client.Connect(itemFor(phone.deviceId()));
        EXPECT_EQ(log.size(), 0u) << "Connect returns at its first wait";
        ASSERT_TRUE(log.waitForCount(1));
        EXPECT_EQ(log.snapshot()[0], (LoggedEvent{Status::Connected, "Connected to: Phone", true}));
        EXPECT_TRUE(client.IsConnected());
        client.Disconnect();
        EXPECT_TRUE(log.waitForCount(4));
    }
    {
        LoopbackEnv env;
        env.set("PIVORA_LOOPBACK_FAULTS", "connect-fail");
        PhoneCamera phone;
        EventLog log;
        BluetoothService client;
        client.ServiceEvent.add(log.handler<BluetoothService>());
        // Starts from a status other than None, so that a quiet failure which changed it would
        // show.
        client.setDeviceStatus(Status::Disconnected);
        client.Connect(nullptr); // no item: silent as well
        client.Connect(itemFor(phone.deviceId()));
        spinFor(100ms);
        EXPECT_EQ(log.size(), 0u);
        EXPECT_EQ(client.DeviceStatus(), Status::Disconnected);
        EXPECT_EQ(client.DeviceItem()->Id(), phone.deviceId());
    }
}

// The second call neither reaches the other phone nor replaces the stored item, and raises no
// event.
TEST(BluetoothServiceConnect, SecondConnectWhileConnectedIsIgnored) {
    Connected link;
    PhoneCamera other("phone2", "Other");
    link.client.Connect(itemFor(other.deviceId(), "Other"));
    spinFor(50ms);
    EXPECT_EQ(other.connection, nullptr);
    EXPECT_EQ(link.log.size(), 1u);
    EXPECT_EQ(link.client.DeviceItem()->Id(), link.phone.deviceId());
}

// Disconnect pressed while the link is still being made: the attempt ends there, the phone is
// never connected, and a later Connect works.
TEST(BluetoothServiceConnect, DisconnectDuringTheConnectSequenceEndsIt) {
    LoopbackEnv env;
    PhoneCamera phone;
    EventLog log;
    BluetoothService client;
    client.ServiceEvent.add(log.handler<BluetoothService>());
    // Connect returns at its first wait, so Disconnect runs before the sequence can go on.
    client.Connect(itemFor(phone.deviceId()));
    client.Disconnect();
    spinFor(300ms);
    EXPECT_EQ(phone.connection, nullptr);
    // No read loop was started, so no lost connection is reported and only Disconnect's own event
    // appears.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Disconnected"});
    EXPECT_NE(client.DeviceStatus(), Status::Connected);

    client.Connect(itemFor(phone.deviceId()));
    ASSERT_TRUE(phone.waitForConnection());
    ASSERT_TRUE(log.waitForCount(2));
    EXPECT_EQ(log.messages().back(), "Connected to: Phone");
    client.Disconnect();
}

TEST(BluetoothServiceConnect, ConnectsAgainOnceTheLinkHasEnded) {
    Connected link;
    // A close by the phone gives three events in total: connected, lost, disconnected. Waiting for
    // the last makes sure the old link is over.
    link.peer().close();
    ASSERT_TRUE(link.log.waitForCount(3));
    // Drops the old connection, so that the one found below is the new one.
    link.phone.connection.reset();
    link.client.Connect(link.client.DeviceItem());
    ASSERT_TRUE(link.log.waitForCount(4));
    EXPECT_EQ(link.log.snapshot()[3],
              (LoggedEvent{Status::Connected, "Connected to: Phone", true}));
    ASSERT_TRUE(link.phone.waitForConnection());
    // Shows that the new link has its own working writer; the 5 letters and the added line end
    // make 7 bytes.
    link.client.SendData(QByteArray("again"));
    ASSERT_TRUE(link.peer().waitForBytes(7));
    EXPECT_EQ(link.peer().received, "again\r\n");
}

TEST(BluetoothServiceConnect, DestroyedWhileConnectedEndsItsReadLoopAtOnce) {
    LoopbackEnv env;
    PhoneCamera phone;
    EventLog log;
    auto item = itemFor(phone.deviceId());
    // Watches the item without owning it. The exchange below hands over the test's own reference,
    // so after that only the client side keeps the item alive.
    const std::weak_ptr<DeviceDisplayItem> watched = item;
    auto client = std::make_unique<BluetoothService>();
    client->ServiceEvent.add(log.handler<BluetoothService>());
    client->Connect(std::exchange(item, nullptr));
    ASSERT_TRUE(log.waitForCount(1));
    ASSERT_TRUE(phone.waitForConnection());
    spinFor(20ms); // the read loop is waiting for bytes
    // The suspended read loop must be destroyed together with the client; resuming it later would
    // use freed memory.
    client.reset();
    // No event-loop turn in between: the loop's frame, and the item it held, are gone.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(phone.connection->waitForClose());
}

// Disconnect reports once for itself, and the read loop then reports the lost link and a
// disconnect of its own. When the phone closes, only the read loop's two appear; a client that
// never connected gives only Disconnect's one.
TEST(BluetoothServiceEvents, UserDisconnectAndPeerCloseGiveTheirSequences) {
    {
        Connected link;
        link.client.Disconnect();
        ASSERT_TRUE(link.log.waitForCount(4));
        spinFor(30ms);
        EXPECT_EQ(link.log.messages(),
                  (std::vector<std::string>{"Connected to: Phone", "Disconnected",
                                            "Connection lost.", "Disconnected"}));
        const auto events = link.log.snapshot();
        for (size_t i = 1; i < events.size(); ++i)
            EXPECT_EQ(events[i].status, Status::Disconnected);
        EXPECT_TRUE(link.peer().waitForClose());
    }
    {
        Connected link;
        link.peer().close();
        ASSERT_TRUE(link.log.waitForCount(3));
        spinFor(30ms);
        EXPECT_EQ(
            link.log.messages(),
            (std::vector<std::string>{"Connected to: Phone", "Connection lost.", "Disconnected"}));
        EXPECT_EQ(link.client.DeviceStatus(), Status::Disconnected);
    }
    {
        LoopbackEnv env;
        EventLog log;
        BluetoothService never;
        never.ServiceEvent.add(log.handler<BluetoothService>());
        never.Disconnect();
        EXPECT_EQ(log.snapshot(),
                  (std::vector<LoggedEvent>{{Status::Disconnected, "Disconnected", true}}));
    }
}

// A value that begins with videostatus, in upper or lower case, is split at @: start and stop get
// fixed sentences, recording shows its third part, the time, or nothing if that is absent. An
// unknown state is shown whole.
TEST(BluetoothServiceEvents, StatusTextsFollowTheVideoStatusRule) {
    Connected link;
    // An empty optional means that the value raises no event.
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"Photo saved", "Photo saved"},
        {"videostatus@recording@00:12", "00:12"},
        {"VIDEOSTATUS@START", "Starting video recording..."},
        {"videostatus@Stop", "Stopping video recording..."},
        {"videostatus@recording", std::nullopt},
        {"videostatus@paused", "videostatus@paused"},
        // Bytes become characters one to one: U+00E9, and UTF-8 seen as two characters.
        {"\xe9t\xe9", "\u00e9t\u00e9"},
        {"caf\xc3\xa9", "caf\u00c3\u00a9"},
    };
    std::vector<std::string> expected{"Connected to: Phone"};
    for (const auto& [value, shown] : rows) {
        link.peer().send(statusLine(value));
        if (shown)
            expected.push_back(*shown);
    }
    // Any CommonValue and Code pass; another Name does not.
    link.peer().send(QByteArray::fromStdString(
        *BluetoothServiceHelper::BuildRemoteCommand(2002, 3005, 1007, "odd codes", -100003, 4000)));
    // Sent last, so the wait below can be over before it is read; the extra 30 ms give a wrong
    // event time to appear.
    link.peer().send(QByteArray::fromStdString(
        *BluetoothServiceHelper::BuildRemoteCommand(2002, 3004, 1007, "not shown", -100027, 4002)));
    expected.push_back("odd codes");
    ASSERT_TRUE(link.log.waitForCount(expected.size()));
    spinFor(30ms);
    EXPECT_EQ(link.log.messages(), expected);
    for (const auto& e : link.log.snapshot())
        EXPECT_EQ(e.status, Status::Connected);
    EXPECT_TRUE(link.peer().received.isEmpty());
}

// The two spellings of bad get OK, in order. Three BAD replies then cover the remaining input, so
// part of it, such as the empty line, goes unanswered.
TEST(BluetoothServiceReadLoop, RepliesFollowTheReplyRule) {
    Connected link;
    link.peer().send("bad\r\nBaD\r\n   \r\n\r\nOK\r\njunk\r\nsplit\nline\r\n");
    link.peer().send(QByteArray::fromStdString(
        *BluetoothServiceHelper::BuildRemoteCommand(2008, 3047, 1001, "1024", -100003, 4000)));
    const QByteArray expected = "OK\r\nOK\r\nBAD\r\nBAD\r\nBAD\r\n";
    ASSERT_TRUE(link.peer().waitForBytes(expected.size()));
    spinFor(50ms);
    EXPECT_EQ(link.peer().received, expected);
}

TEST(BluetoothServiceReadLoop, PreviewFramesHandOverExactlyTheAnnouncedBytes) {
    Connected link;
    // The payload holds line ends and even a whole OK line, so a reader that stopped at a line end
    // would cut it short. Ten bytes plus 3000 give the 3010 announced.
    const QByteArray payload = QByteArray("\xff\xd8\r\n\r\nOK\r\n", 10) + QByteArray(3000, 'j');
    link.peer().send(header(quint32(payload.size())) + payload + "\r\n\r\n");
    ASSERT_TRUE(waitUntil([] { return !PreviewImageData::PreviewData.isEmpty(); }));
    EXPECT_EQ(PreviewImageData::PreviewData, payload);
    EXPECT_EQ(PreviewImageData::PreviewWidth, 640);
    EXPECT_EQ(PreviewImageData::PreviewHeight, 480);

    // A short payload waits for the rest; what follows the header is payload, not lines.
    PreviewImageData::PreviewData.clear();
    const QByteArray second = "bad\r\n" + QByteArray(100, 's');
    link.peer().send(header(quint32(second.size())) + second.left(20));
    spinFor(50ms);
    EXPECT_TRUE(PreviewImageData::PreviewData.isEmpty());
    link.peer().send(second.mid(20) + "\r\n\r\n");
    ASSERT_TRUE(waitUntil([] { return !PreviewImageData::PreviewData.isEmpty(); }));
    EXPECT_EQ(PreviewImageData::PreviewData, second);

    // Negative sizes are signed numbers like any other: the payload is still taken by count.
    PreviewImageData::PreviewData.clear();
    // The 7 bytes are bad, a line end and xx; the closing line ends stay outside. The 0 is ignored
    // because a value is given.
    link.peer().send(header(0, "DataLength@7|PreviewWidth@-1|PreviewHeight@5|") +
                     "bad\r\nxx\r\n\r\n");
    ASSERT_TRUE(waitUntil([] { return !PreviewImageData::PreviewData.isEmpty(); }));
    EXPECT_EQ(PreviewImageData::PreviewData, "bad\r\nxx");
    EXPECT_EQ(PreviewImageData::PreviewWidth, -1);
    EXPECT_EQ(PreviewImageData::PreviewHeight, 5);

    // Empty numbers stand for 0 bytes, 320 by 240.
    PreviewImageData::PreviewData = "marker";
    link.peer().send(header(0, "DataLength@|PreviewWidth@|PreviewHeight@|") + "\r\n\r\n");
    ASSERT_TRUE(waitUntil([] { return PreviewImageData::PreviewData.isEmpty(); }));
    EXPECT_EQ(PreviewImageData::PreviewWidth, 320);
    EXPECT_EQ(PreviewImageData::PreviewHeight, 240);
    spinFor(50ms);
    EXPECT_TRUE(link.peer().received.isEmpty()); // frames get no reply
}

// The trailer is taken with a buffered frame when it is there, and read as empty lines when it
// comes later; either way the line after it is the next line.
TEST(BluetoothServiceReadLoop, TheLineAfterAFramesTrailerIsRead) {
    Connected link;
    const QByteArray payload(1500, 'p');
    link.peer().send(header(quint32(payload.size())) + payload + "\r\n\r\nbad\r\n");
    ASSERT_TRUE(link.peer().waitForBytes(4));
    EXPECT_EQ(link.peer().received, "OK\r\n");
    EXPECT_EQ(PreviewImageData::PreviewData, payload);

    link.peer().received.clear();
    PreviewImageData::PreviewData.clear();
    link.peer().send(header(quint32(payload.size())) + payload + "\r");
    ASSERT_TRUE(waitUntil([] { return !PreviewImageData::PreviewData.isEmpty(); }));
    link.peer().send("\n\r\nbad\r\n");
    ASSERT_TRUE(link.peer().waitForBytes(4));
    EXPECT_EQ(link.peer().received, "OK\r\n");
}

TEST(BluetoothServiceReadLoop, UnusableOrOversizedHeaderIsDroppedAndItsPayloadReadAsLines) {
    Connected link;
    // PreviewHeight is missing, so the header is unusable and the 11 announced bytes are not
    // skipped. The lines payload and X each bring a BAD of 5 bytes, 10 in all.
    link.peer().send(header(0, "DataLength@11|PreviewWidth@2|") + "payload\r\nX\r\n\r\n");
    ASSERT_TRUE(link.peer().waitForBytes(10));
    spinFor(30ms);
    EXPECT_EQ(link.peer().received, "BAD\r\nBAD\r\n");
    EXPECT_TRUE(PreviewImageData::PreviewData.isEmpty());

    link.peer().received.clear();
    // Two billion bytes are refused instead of waited for, so zz is read as the next line and
    // answered.
    link.peer().send(header(0, "DataLength@2000000000|PreviewWidth@2|PreviewHeight@3|") + "zz\r\n");
    ASSERT_TRUE(link.peer().waitForBytes(5));
    EXPECT_EQ(link.peer().received, "BAD\r\n");
    EXPECT_EQ(PreviewImageData::PreviewWidth, 2); // sizes stay as far as they were set
    EXPECT_TRUE(link.client.IsConnected());
}

// A frame whose hand-over fails, with any kind of error, is dropped alone; the link goes on.
TEST(BluetoothServiceReadLoop, FailedHandOverDropsOnlyThatFrame) {
    // Overrides the hand-over step and throws an int, which a catch of std::exception alone would
    // let through.
    struct Failing : BluetoothService {
        int frames = 0;
        void OnPreviewFrame(const QByteArray&) override {
            ++frames;
            throw 1;
        }
    };
    LoopbackEnv env;
    PhoneCamera phone;
    EventLog log;
    Failing client;
    client.ServiceEvent.add(log.handler<BluetoothService>());
    client.Connect(itemFor(phone.deviceId()));
    ASSERT_TRUE(phone.waitForConnection());
    // Frame and status line go out together: the status can only be shown if the reader has passed
    // the failed frame at the right byte.
    phone.connection->send(header(3) + "abc\r\n\r\n" + statusLine("after"));
    ASSERT_TRUE(log.waitForCount(2));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Connected to: Phone", "after"}));
    EXPECT_EQ(client.frames, 1);
    EXPECT_TRUE(phone.connection->received.isEmpty());
    // There is no fixture destructor here, so the test waits for the read loop's end itself.
    client.Disconnect();
    EXPECT_TRUE(waitUntil([&] { return log.has("Connection lost."); }));
}

TEST(BluetoothServiceReadLoop, PeerClosingMidFrameLosesTheFrameAndTheLink) {
    Connected link;
    // Announces 500 bytes and sends 100, so the close finds the client waiting for the other 400.
    // The part received is not handed over.
    link.peer().send(header(500) + QByteArray(100, 'p'));
    spinFor(30ms);
    link.peer().close();
    ASSERT_TRUE(link.log.waitForCount(3));
    EXPECT_EQ(link.log.messages(), (std::vector<std::string>{"Connected to: Phone",
                                                             "Connection lost.", "Disconnected"}));
    EXPECT_TRUE(PreviewImageData::PreviewData.isEmpty());
}

TEST(BluetoothServiceSend, LinesGoOutWholeWithTheirTerminatorOnlyWhileOpen) {
    LoopbackEnv env;
    BluetoothService idle;
    idle.SendData(QByteArray("OK")); // no writer yet: nothing, no error
    Connected link;
    link.client.SendData(QByteArray("OK"));
    // Already ends with a line end, so none is added; the text before and after gets one.
    link.client.SendData(QByteArray("2001:::3011:::1001:::photo:::-100003:::4000:::\r\n"));
    // Text goes out as UTF-8: the last letter becomes two bytes, c3 a9.
    link.client.SendData(QStringLiteral("caf\u00e9"));
    const QByteArray expected =
        "OK\r\n2001:::3011:::1001:::photo:::-100003:::4000:::\r\ncaf\xc3\xa9\r\n";
    ASSERT_TRUE(link.peer().waitForBytes(expected.size()));
    EXPECT_EQ(link.peer().received, expected);

    link.client.Disconnect();
    link.client.SendData(QByteArray("after"));
    ASSERT_TRUE(link.peer().waitForClose());
    EXPECT_EQ(link.peer().received, expected);
}

// A phone that streams faster than the client reads must not keep the UI thread from its other
// work: timers, painting and input go on while the frames pour in.
TEST(BluetoothServiceReadLoop, AStreamingPhoneLeavesTheEventLoopRunning) {
    Connected link;
    QByteArray burst;
    const QByteArray payload(2000, 'x');
    for (int i = 0; i < 1000; ++i)
        burst += header(quint32(payload.size())) + payload + "\r\n\r\n";
    // The writer uses the raw descriptor because a Qt socket object must not be used from another
    // thread.
    const int fd = int(link.peer().socket->socketDescriptor());
    std::atomic<bool> done{false};
    // Keeps the socket full for half a second.
    std::thread writer([&] {
        QElapsedTimer streaming;
        streaming.start();
        while (streaming.elapsed() < 500) {
            qsizetype sent = 0;
            // A write may take only part of the data, so the loop goes on from sent. A result of 0
            // or less leads back to the outer loop, where the time is checked.
            while (sent < burst.size()) {
                const auto n = ::write(fd, burst.constData() + sent, size_t(burst.size() - sent));
                if (n <= 0)
                    break;
                sent += n;
            }
        }
        done = true;
    });
    int ticks = 0;
    QTimer ticker;
    // A plain int is enough: the timer fires in the thread that runs waitUntil, not in the writer.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60s));
    // Joined before the check, as a std::thread still joinable at its destruction ends the
    // program.
    writer.join();
    // Up to a hundred ticks in that time; a starved loop gets none, a loaded machine fewer.
    EXPECT_GE(ticks, 10) << "the event loop hardly ran while the frames arrived";
}
