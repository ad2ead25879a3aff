// Our client against our own server, through a relay that records both directions.
#include "EventLog.h"
#include "LoopbackEnv.h"
#include "PhonePeer.h"
#include "imaging/PreviewImageData.h"
#include "link/BluetoothService.h"
#include "link/BluetoothServiceServer.h"
#include "platform/devices/DeviceInformation.h"
#include "protocol/PreviewFrameHeader.h"
#include "protocol/StatusLine.h"

#include <gtest/gtest.h>

using namespace pivora;
using namespace pivora::test;
using Status = BluetoothServiceEnum::Status;

namespace {

// Publishes itself as device "relay"; each byte the client sends goes to the camera and back.
struct Relay {
    // Publishes its registry entries on construction, so the relay must exist before the client
    // connects to it.
    PhoneCamera front{"relay", "Relay"};
    std::unique_ptr<PhoneRemote> back;
    QByteArray toCamera, toRemote;

    // Call after the client has started connecting, since it first waits for that connection and
    // only then dials the camera.
    bool wire() {
        if (!front.waitForConnection())
            return false;
        back = std::make_unique<PhoneRemote>("cam", "relay", "Relay");
        // PeerSocket connected its own readyRead slot first, and Qt runs slots in connection
        // order, so the bytes are already in `received` here. Clearing them after the copy
        // forwards each byte once.
        QObject::connect(front.connection->socket, &QLocalSocket::readyRead, [this] {
            const QByteArray bytes = front.connection->received;
            front.connection->received.clear();
            toCamera += bytes;
            back->connection->send(bytes);
        });
        QObject::connect(back->connection->socket, &QLocalSocket::readyRead, [this] {
            const QByteArray bytes = back->connection->received;
            back->connection->received.clear();
            toRemote += bytes;
            front.connection->send(bytes);
        });
        // Carries the client's hang-up over to the camera side, which is how the server comes to
        // report the loss at the end.
        QObject::connect(front.connection->socket, &QLocalSocket::disconnected,
                         [this] { back->connection->close(); });
        return back->connected;
    }
};

} // namespace

TEST(LinkEndToEnd, FrameAndStatusTextCrossAndRepliesDoNotPingPong) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "cam");
    EventLog serverLog;
    BluetoothServiceServer server;
    server.ServiceEvent.add(serverLog.handler<BluetoothServiceServer>());
    server.InitializeServer();
    ASSERT_TRUE(serverLog.waitForCount(1));

    Relay relay;
    PreviewImageData images;
    EventLog clientLog;
    BluetoothService client;
    client.setImageData(&images);
    client.ServiceEvent.add(clientLog.handler<BluetoothService>());
    client.Connect(std::make_shared<DeviceDisplayItem>(
        platform::DeviceInformation::create(relay.front.deviceId(), "Relay", {}, QString())));
    ASSERT_TRUE(relay.wire());
    ASSERT_TRUE(serverLog.waitForCount(2));
    EXPECT_EQ(serverLog.messages()[1], "Connected to Relay");
    ASSERT_TRUE(clientLog.waitForCount(1));
    EXPECT_EQ(clientLog.messages()[0], "Connected to: Relay");

    // Frame and text, camera to remote.
    ASSERT_TRUE(waitUntil([&] {
        // Sent again on each pass until the client logs it, so the client may log the text several
        // times. Later checks on that log therefore search by message instead of by index.
        server.SendData(QByteArray::fromStdString(*StatusLine::Build("Photo saved")));
        spinFor(5ms);
        return clientLog.size() >= 2;
    }));
    EXPECT_EQ(clientLog.snapshot()[1], (LoggedEvent{Status::Connected, "Photo saved", true}));
    // PreviewData is static and could hold an earlier image; emptied, it turns non-empty only
    // through this frame.
    PreviewImageData::PreviewData.clear();
    // 5007 bytes with a whole BAD line inside: the receiver has to go by the length in the header,
    // not by line ends.
    const QByteArray payload = QByteArray(5000, 'p') + "\r\nBAD\r\n";
    auto header = server.SendData2(
        QByteArray::fromStdString(*PreviewFrameHeader::BuildLine(quint32(payload.size()), 32, 24)));
    ASSERT_TRUE(runTask(header));
    auto bytes = server.SendFrameData2(payload);
    ASSERT_TRUE(runTask(bytes));
    auto trailer = server.SendData2(QStringLiteral("\r\n\r\n"));
    ASSERT_TRUE(runTask(trailer));
    ASSERT_TRUE(waitUntil([] { return !PreviewImageData::PreviewData.isEmpty(); }));
    EXPECT_EQ(PreviewImageData::PreviewData, payload);
    EXPECT_EQ(PreviewImageData::PreviewWidth, 32);

    // One invalid line each way, then silence: neither end keeps answering the other.
    ASSERT_TRUE(waitUntil([&] { return relay.toRemote.endsWith(payload + "\r\n\r\n"); }));
    relay.toCamera.clear();
    relay.toRemote.clear();
    client.SendData(QByteArray("BAD"));
    server.SendData(QStringLiteral("OK"));
    // These totals include the two lines just sent, so the replies proper are two BAD towards the
    // camera and three OK towards the remote.
    const QByteArray toCamera = "BAD\r\nBAD\r\nBAD\r\n", toRemote = "OK\r\nOK\r\nOK\r\nOK\r\n";
    // The result is not checked because the exact comparisons below fail on missing bytes as well
    // as on extra ones.
    waitUntil([&] {
        return relay.toCamera.size() >= toCamera.size() && relay.toRemote.size() >= toRemote.size();
    });
    EXPECT_EQ(relay.toCamera, toCamera);
    EXPECT_EQ(relay.toRemote, toRemote);
    const auto settled = relay.toCamera.size() + relay.toRemote.size();
    spinFor(200ms);
    EXPECT_EQ(relay.toCamera.size() + relay.toRemote.size(), settled);

    client.Disconnect();
    // Two events came from setup, so disconnecting must bring two more. Finding the loss at index
    // 2 also shows that the traffic in between raised no server event.
    ASSERT_TRUE(serverLog.waitForCount(4));
    EXPECT_EQ(serverLog.messages()[2], "Connection lost.");
    EXPECT_TRUE(waitUntil([&] { return clientLog.has("Connection lost."); }));
}
