// The wire format byte for byte over a real RFCOMM socket, with the rows the loopback tests use:
// a scripted phone against camera mode's server, and a scripted camera app against the remote
// page. Every message kind crosses: replies to "bad", "OK" and junk, commands that draw actions,
// the preview size, the six send operations with a frame among them, status texts, frames and
// the page's command buttons.
#include "EventLog.h"
#include "MainPageFixture.h"
#include "RfcommPeer.h"
#include "VmStack.h"
#include "link/BluetoothServiceServer.h"
#include "protocol/AppShared.h"
#include "protocol/BluetoothServiceHelper.h"

using namespace pivora;
using namespace pivora::test;
using namespace pivora::test::vm;

namespace {

QByteArray command(int type, int name, int mode, const std::string& value) {
    return QByteArray::fromStdString(
        *BluetoothServiceHelper::BuildRemoteCommand(type, name, mode, value, -100003, 4000));
}

// Camera mode's server on the camera controller, a phone connected from the other one. The log
// and the actions outlive the server: its pool thread reports until it is gone.
struct ServerLink {
    ScopedEnv env{{"PIVORA_LINK", "bluez"}};
    ScopedEnv adapter{"PIVORA_BLUEZ_ADAPTER", Stack::get().cameraAdapter};
    EventLog log;
    std::mutex actionsMutex;
    std::vector<CommandData> actions;
    BluetoothServiceServer server;
    std::unique_ptr<PhoneRemote> phone;

    ServerLink() {
        server.ServiceEvent.add(log.handler<BluetoothServiceServer>());
        server.ActionEvent.add(
            [this](BluetoothServiceServer*, const BluetoothServiceActionArgs& a) {
                std::lock_guard lock(actionsMutex);
                actions.push_back(a.commandData);
            });
        server.InitializeServer();
        EXPECT_TRUE(log.waitForCount(1, 30s));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Ready to be connected, listening..."});
        phone = rfcommPhone(cameraChannel());
        EXPECT_TRUE(log.waitForCount(2, 30s));
        EXPECT_EQ(log.snapshot().at(1), (LoggedEvent{BluetoothServiceEnum::Status::Connected,
                                                     "Connected to Remote PC", false}));
        // The writer exists just after the event; a send made before it is lost.
        EXPECT_TRUE(waitUntil([&] {
            server.SendData(QStringLiteral("probe"));
            spinFor(20ms);
            return !peer().received.isEmpty();
        }));
        peer().settleAndClear();
    }
    PeerSocket& peer() { return *phone->connection; }
    std::vector<CommandData> actionsSoFar() {
        std::lock_guard lock(actionsMutex);
        return actions;
    }
};

class WireCameraMode : public ::testing::Test {
protected:
    void SetUp() override { PIVORA_REQUIRE_VM_STACK(); }
};

} // namespace

TEST_F(WireCameraMode, RepliesAndTheDispatchTable) {
    ServerLink link;
    AppShared::PreviewFrameSize = 480;
    link.peer().send(command(2001, 3011, 1001, "video"));  // capture mode: action
    link.peer().send(command(2002, 3005, 1002, "none"));   // shutter: action
    link.peer().send(command(2002, 3005, 1007, "status")); // a response: nothing
    link.peer().send(command(2001, 3026, 1001, "2"));      // torch: nothing
    link.peer().send(command(2008, 3047, 1001, "1024"));   // preview size
    link.peer().send("bAd\r\nOK\r\n  \r\nFOCUSING:::1:::2:::3:::4:::On:::\r\n");
    ASSERT_TRUE(link.peer().waitForBytes(14));
    spinFor(300ms);
    EXPECT_EQ(link.peer().received, "OK\r\nBAD\r\nBAD\r\n");
    const auto actions = link.actionsSoFar();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].Value, "video");
    EXPECT_EQ(int(actions[0].Name), 3011);
    EXPECT_EQ(actions[1].Value, "none");
    EXPECT_EQ(int(actions[1].Name), 3005);
    EXPECT_EQ(AppShared::PreviewFrameSize.load(), 1024u);
    AppShared::PreviewFrameSize = 480;
}

TEST_F(WireCameraMode, TheSixSendOperationsAndAFrameArriveAsWritten) {
    ServerLink link;
    link.server.SendData(QStringLiteral("one"));
    link.server.SendData(QByteArray("two\r\n"));
    link.server.SendFrameData(QByteArray("\x01\x02", 2));
    // A frame whose payload holds CR LF, as JPEG bytes may, with its header and trailer.
    auto header = link.server.SendData2(QByteArray("hdr"));
    ASSERT_TRUE(runTask(header));
    auto frame = link.server.SendFrameData2(QByteArray("\r\n\xff", 3));
    ASSERT_TRUE(runTask(frame));
    auto trailer = link.server.SendData2(QStringLiteral("\r\n\r\n"));
    ASSERT_TRUE(runTask(trailer));
    const QByteArray expected = QByteArray("one\r\ntwo\r\n\x01\x02hdr\r\n\r\n\xff\r\n\r\n");
    ASSERT_TRUE(link.peer().waitForBytes(expected.size()));
    spinFor(200ms);
    EXPECT_EQ(link.peer().received, expected);
}

TEST_F(WireCameraMode, AnUnreadablePreviewSizeEndsTheLink) {
    ServerLink link;
    link.peer().send(command(2008, 3047, 1001, "abc"));
    ASSERT_TRUE(link.log.waitForCount(4, 30s));
    EXPECT_EQ(link.log.messages()[2], "Connection lost.");
    EXPECT_EQ(link.log.messages()[3], "Disconnected");
    EXPECT_TRUE(link.peer().waitForClose());
}

namespace {

const QByteArray kPhotoMode = "2001:::3011:::1001:::photo:::-100003:::4000:::\r\n";
const QByteArray kVideoMode = "2001:::3011:::1001:::video:::-100003:::4000:::\r\n";
const QByteArray kShutter = "2002:::3005:::1002:::none:::-100007:::4000:::\r\n";
const QByteArray kTorchOn = "2001:::3026:::1001:::2:::-100003:::4000:::\r\n";

struct ButtonRow {
    const char* button;
    QByteArray sent;
};

// Pressed in this order on a fresh page, as the loopback test presses them.
const ButtonRow kButtons[] = {
    {"ButtonCamera", kPhotoMode},
    {"ButtonStart", kShutter},
    {"ButtonVideo", kVideoMode},
    {"ButtonFlash", kTorchOn},
    {"RadioLow", "2008:::3047:::1001:::320:::-100003:::4000:::\r\n"},
    {"RadioHigh", "2008:::3047:::1001:::1024:::-100003:::4000:::\r\n"},
};

// The remote page on the remote controller, a scripted camera app on the camera one.
class WireRemotePage : public MainPageTest {
protected:
    WireRemotePage() {
        env.set("PIVORA_LINK", "bluez");
        env.set("PIVORA_BLUEZ_ADAPTER", Stack::get().remoteAdapter.toUtf8());
    }
    void SetUp() override {
        PIVORA_REQUIRE_VM_STACK();
        MainPageTest::SetUp();
        phone = std::make_unique<PhoneCamera>(PhoneCamera::Unpublished{});
        app = std::make_unique<RfcommCameraApp>(
            [this](int fd) { phone->connection = peerOf(fd, &owner); });
    }
    void TearDown() override {
        MainPageTest::TearDown();
        app.reset();
    }
    void connectToApp() {
        discover();
        const int row = int(rowTexts().indexOf(QStringLiteral("Camera PC")));
        ASSERT_GE(row, 0) << rowTexts().join(QLatin1Char(',')).toStdString();
        clickRow(row);
        doubleTapList(rowCenter(row));
        ASSERT_TRUE(waitUntil([&] { return phone->connection != nullptr; }, 30s));
        ASSERT_TRUE(
            waitUntil([&] { return page->service()->DeviceStatus() == Status::Connected; }, 30s));
        EXPECT_EQ(status(), QStringLiteral("Connected to: Camera PC"));
    }

    QObject owner;
    std::unique_ptr<RfcommCameraApp> app;
};

} // namespace

TEST_F(WireRemotePage, EveryButtonSendsItsCommand) {
    connectToApp();
    for (const ButtonRow& row : kButtons) {
        SCOPED_TRACE(row.button);
        click(row.button);
        EXPECT_EQ(phoneReceived(), row.sent);
    }
}

TEST_F(WireRemotePage, TextsFramesAndRepliesFromTheCameraApp) {
    connectToApp();
    // The connection's restore, due 2 s on, would replace a text that reaches a busy UI thread
    // with it.
    clock.stop();
    // The loopback test's row of the reply rule, a command the client does not take included.
    peer().send("bad\r\nBaD\r\n   \r\n\r\nOK\r\njunk\r\nsplit\nline\r\n");
    peer().send(QByteArray::fromStdString(
        *BluetoothServiceHelper::BuildRemoteCommand(2008, 3047, 1001, "1024", -100003, 4000)));
    EXPECT_EQ(phoneReceived(), "OK\r\nOK\r\nBAD\r\nBAD\r\nBAD\r\n");

    peer().send(statusLine("Capture mode changed to video"));
    EXPECT_TRUE(
        waitUntil([&] { return status() == QStringLiteral("Capture mode changed to video"); }));

    peer().send(frameMessage(jpeg({640, 480}, Qt::red), 640, 480));
    ASSERT_TRUE(waitUntil([&] { return image()->Source() != nullptr; }, 20s));
    const QImage shown = image()->Source()->image();
    EXPECT_EQ(shown.size(), QSize(640, 480));
    EXPECT_GT(qRed(shown.pixel(320, 240)), 200);
    EXPECT_EQ(phoneReceived(), ""); // a frame draws no reply
}
