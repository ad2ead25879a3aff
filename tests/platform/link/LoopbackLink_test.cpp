// The loopback backend end to end: what the registry says, what the faults change, and the
// bytes and peer names that cross its sockets.
#include "LoopbackEnv.h"
#include "platform/link/LinkError.h"
#include "platform/link/LinkReader.h"
#include "platform/link/LoopbackRegistry.h"
#include "platform/link/RfcommClient.h"
#include "platform/link/RfcommServer.h"
#include "platform/link/SocketAcceptor.h"
#include "support/QtTestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <mutex>

using namespace pivora::platform;
using namespace pivora::test;

namespace {

// Spelled with capitals here; the bind calls take it through LoopbackRegistry::uuidText, so the
// listener's service name and the registry's form of it come from one place.
const QUuid kService(QStringLiteral("70ABD09F-28EF-478E-A52B-BE0BFE2CF82B"));
// An SDP text element: 0x25 marks a string with a one-byte length, and 0x16 is that length, the 22
// characters of "Bluetooth Chat Service". The two parts are joined at run time because a B
// straight after \x16 would be read as another hex digit. A new name needs a new length byte.
const QByteArray kNameRecord = QByteArray("\x25\x16", 2) + "Bluetooth Chat Service";

// The serving side of a test. The connection callback may run on another thread than the test, so
// both it and first() take the mutex before touching the list.
struct Server {
    std::shared_ptr<RfcommServiceProvider> provider;
    std::shared_ptr<StreamSocketListener> listener;
    std::mutex mutex;
    QList<ConnectionReceivedArgs> connections;

    // The callback holds a raw `this`, so the order matters: close the listener first, then wait
    // for callbacks already handed to the pool, and only then let the mutex and the list be
    // destroyed. The listener is null if start() never ran.
    ~Server() {
        if (listener)
            listener->Close();
        linkThreadPool().waitForDone(); // no callback may outlive us
    }

    // The name record and the callback are in place before the service can be found, so no client
    // sees it without its name or connects with nobody to record it. A failed ASSERT returns from
    // start() only, not from the calling test.
    void start() {
        provider = run(RfcommServiceProvider::CreateAsync(kService));
        provider->SdpRawAttributes().insert(0x100, kNameRecord);
        listener = StreamSocketListener::create();
        listener->setConnectionReceived([this](ConnectionReceivedArgs args) {
            std::lock_guard lock(mutex);
            connections.append(args);
        });
        ASSERT_FALSE(drive(listener->BindServiceNameAsync(LoopbackRegistry::uuidText(kService),
                                                          SocketProtectionLevel::PlainSocket))
                         .threw());
        ASSERT_FALSE(drive(provider->StartAdvertising(*listener, true)).threw());
    }
    // Returns a copy made under the lock, so the caller can use it while more connections arrive.
    // Empty until the first one, which lets waitUntil poll it.
    std::optional<ConnectionReceivedArgs> first() {
        std::lock_guard lock(mutex);
        if (connections.isEmpty())
            return std::nullopt;
        return connections.first();
    }
};

} // namespace

TEST(LoopbackLink, ClientFindsThePublishedServiceAndBytesCrossBothWays) {
    // Declared before the server so that it is destroyed after it: the listener closes while the
    // temporary folder and the variables still exist.
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "cam");
    env.set("PIVORA_LOOPBACK_NAME", "Camera PC");
    Server server;
    server.start();

    auto client = RfcommClient::createLoopback();
    EXPECT_EQ(client->accessStatus("loopback:cam"), DeviceAccessStatus::Allowed);
    const auto device = run(client->deviceFromId("loopback:cam"));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Name, "Camera PC");
    const auto services =
        run(client->servicesForId(*device, kService, BluetoothCacheMode::Uncached));
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(run(client->sdpRawAttributes(services[0])).value(0x100), kNameRecord);

    // One process plays both ends. The server was published as "cam" and stays so; from here on
    // the connecting side is "phone", which is the name the accepted socket must report.
    env.set("PIVORA_LOOPBACK_ID", "phone");
    env.set("PIVORA_LOOPBACK_NAME", "Phone");
    auto socket = run(client->connect(services[0]));
    ASSERT_TRUE(socket);
    // connect() can finish before the server's callback has run, so the accepted side has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return server.first().has_value(); }));
    auto accepted = server.first()->Socket();
    // The caller is known by the address it bound, and named from its registry entry.
    EXPECT_EQ(accepted->remoteHostName(), "phone");
    const auto peer = bluetoothDeviceFromHostName(accepted->remoteHostName());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->Name, "Phone");
    EXPECT_EQ(peer->Id, "loopback:phone");

    socket->write("hello\r\n");
    LinkReader reader(accepted);
    EXPECT_EQ(run(reader.LoadAsync(7)), 7u);
    EXPECT_EQ(reader.ReadBytes(7), "hello\r\n");
    accepted->write(QByteArray("\r\n\r\n"));
    LinkReader back(socket);
    EXPECT_EQ(run(back.LoadAsync(4)), 4u);
    EXPECT_EQ(back.ReadBytes(4), "\r\n\r\n");

    // Stopping advertising withdraws the service; closing the listener frees its socket name.
    server.provider->StopAdvertising();
    EXPECT_TRUE(
        run(client->servicesForId(*device, kService, BluetoothCacheMode::Uncached)).isEmpty());
    server.listener->Close();
    // The path is looked up under "cam", the identity at bind time, although the environment now
    // says "phone".
    EXPECT_FALSE(QFile::exists(LoopbackRegistry::socketPath("cam", kService)));
}

TEST(LoopbackLink, ClientFaultsTurnIntoTheMatchingAnswers) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "cam");
    Server server;
    server.start();
    auto client = RfcommClient::createLoopback();
    const auto device = run(client->deviceFromId("loopback:cam"));
    ASSERT_TRUE(device);
    // Looked up before any fault is set, because the later steps need a real device and service to
    // ask about. Each set() below replaces the fault before it, and the same client picks up the
    // change on its next call.
    const auto services =
        run(client->servicesForId(*device, kService, BluetoothCacheMode::Uncached));
    ASSERT_EQ(services.size(), 1);

    env.set("PIVORA_LOOPBACK_FAULTS", "access-denied");
    EXPECT_EQ(client->accessStatus("loopback:cam"), DeviceAccessStatus::DeniedByUser);
    env.set("PIVORA_LOOPBACK_FAULTS", "no-device");
    EXPECT_FALSE(run(client->deviceFromId("loopback:cam")));
    env.set("PIVORA_LOOPBACK_FAULTS", "no-service");
    EXPECT_TRUE(
        run(client->servicesForId(*device, kService, BluetoothCacheMode::Uncached)).isEmpty());
    env.set("PIVORA_LOOPBACK_FAULTS", "attribute-missing");
    EXPECT_FALSE(run(client->sdpRawAttributes(services[0])).contains(0x100));
    env.set("PIVORA_LOOPBACK_FAULTS", "attribute-type");
    // The record is still there but starts with 0x08 in place of the string marker 0x25, so a
    // reader that checks the type must reject it.
    EXPECT_EQ(quint8(run(client->sdpRawAttributes(services[0])).value(0x100).at(0)), 0x08);
    env.set("PIVORA_LOOPBACK_FAULTS", "connect-fail");
    EXPECT_TRUE(drive(client->connect(services[0])).threw<LinkError>());

    env.unset("PIVORA_LOOPBACK_FAULTS");
    // An unknown loopback id is an empty answer, while an id of another backend's form is an
    // error.
    EXPECT_FALSE(run(client->deviceFromId("loopback:nobody")));
    EXPECT_TRUE(
        drive(client->deviceFromId("/org/bluez/hci0/dev_00_11_22_33_44_55")).threw<LinkError>());
}

// The faults strike at successive stages: creating the provider, advertising it, and taking the
// socket of a connection that has already arrived.
TEST(LoopbackLink, ServerFaultsTurnIntoTheMatchingFailures) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_FAULTS", "radio-off");
    EXPECT_TRUE(drive(RfcommServiceProvider::CreateAsync(kService)).threw<RadioOffError>());

    env.set("PIVORA_LOOPBACK_FAULTS", "advertise-refused");
    auto provider = run(RfcommServiceProvider::CreateAsync(kService));
    auto listener = StreamSocketListener::create();
    EXPECT_TRUE(drive(provider->StartAdvertising(*listener, true)).threw<LinkError>());

    env.set("PIVORA_LOOPBACK_FAULTS", "accept-fail");
    Server server;
    server.start();
    auto client = RfcommClient::createLoopback();
    // No id was set in this test, so the server is found under whatever default the registry
    // gives.
    const auto device = run(client->deviceFromId("loopback:" + LoopbackRegistry::localDeviceId()));
    ASSERT_TRUE(device);
    const auto services =
        run(client->servicesForId(*device, kService, BluetoothCacheMode::Uncached));
    ASSERT_EQ(services.size(), 1);
    auto socket = run(client->connect(services[0]));
    ASSERT_TRUE(waitUntil([&] { return server.first().has_value(); }));
    // The connection is still reported to the callback; the failure surfaces only when its socket
    // is asked for.
    EXPECT_THROW(server.first()->Socket(), LinkError);
    LinkReader reader(socket);
    EXPECT_EQ(run(reader.LoadAsync(1)), 0u); // the refused connection is closed on the caller
}

// The first server stays open throughout, and the refusal comes from the bind itself, before any
// advertising.
TEST(LoopbackLink, SecondListenerOnALiveServiceIsRefused) {
    LoopbackEnv env;
    Server server;
    server.start();
    auto second = StreamSocketListener::create();
    EXPECT_TRUE(drive(second->BindServiceNameAsync(LoopbackRegistry::uuidText(kService),
                                                   SocketProtectionLevel::PlainSocket))
                    .threw<LinkError>());
}

TEST(BluezLink, NeedsARadio) {
    if (qEnvironmentVariable("PIVORA_TEST_BLUEZ_DEVICE").isEmpty())
        GTEST_SKIP() << "no Bluetooth radio: set PIVORA_TEST_BLUEZ_DEVICE to a paired device's "
                        "BlueZ object path that runs the camera service to test the BlueZ backend";
    auto client = RfcommClient::createBluez();
    const auto device = run(client->deviceFromId(qEnvironmentVariable("PIVORA_TEST_BLUEZ_DEVICE")));
    ASSERT_TRUE(device);
    const auto services =
        run(client->servicesForId(*device, kService, BluetoothCacheMode::Uncached));
    ASSERT_FALSE(services.isEmpty());
    // Only the string marker is compared, since the length and text that follow depend on the
    // device used.
    EXPECT_EQ(quint8(run(client->sdpRawAttributes(services[0])).value(0x100).at(0)), 0x25);
    EXPECT_TRUE(run(client->connect(services[0])));
}
