// The BlueZ backend's D-Bus side against python3-dbusmock's BlueZ on a private bus: the record
// it registers, the adapter's discoverable mode, the radio check, and the names it gives the
// peer, which must be the device list's. The RFCOMM sockets need a radio and are not run here.
#include "platform/bluez/BluezObjects.h"
#include "platform/devices/BluezMock.h"
#include "platform/devices/DeviceWatcherBluez.h"
#include "platform/devices/UiThreadGaps.h"
#include "platform/devices/WatcherRecorder.h"
#include "platform/link/BluezProfile.h"
#include "platform/link/LinkError.h"
#include "platform/link/RfcommBackends.h"
#include "platform/link/RfcommClient.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"

#include <QDBusArgument>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace pivora::platform;
using namespace pivora::test;

namespace {

// These tests run the BlueZ code against a mock bluetoothd on a private bus and judge it by what
// the mock saw: the D-Bus calls it logged and the adapter properties it holds afterwards. The
// fixture owns the mock, so each test begins with no adapter and an empty call log, and adds what
// it needs. Service records come back as XML, which recordAttributes flattens into comparable
// strings. The last test asks the device watcher, the host name lookup and the client about the
// same phone and expects one name from all three.
const QUuid kService(QStringLiteral("70ABD09F-28EF-478E-A52B-BE0BFE2CF82B"));
const QString kAdapter = QStringLiteral("/org/bluez/hci0");
const QString kPhone = QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01");
const QString kPhoneAddress = QStringLiteral("AA:BB:CC:DD:EE:01");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

// The second byte is the text's length: 0x16 is 22, the size of "Bluetooth Chat Service". The
// literal is split because a hex escape takes every hex digit that follows, and the B of Bluetooth
// would be read as part of \x16. Change the text and the length byte has to change with it.
QByteArray nameRecord() {
    return QByteArray("\x25\x16", 2) + "Bluetooth Chat Service";
}

class BluezLinkTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a bus that is
    // not there.
    void SetUp() override {
        if (!mock.ready())
            GTEST_FAIL() << "the private bus with the BlueZ mock did not come up";
    }

    // The arguments of each call of `method` on `path` that the mock logged.
    QList<QVariantList> callsOf(const QString& path, const QString& method) const {
        // The mock's own interface answers with an array of structures, each a timestamp and the
        // argument list of one logged call, oldest first.
        const QDBusMessage reply =
            mock.call(path, kMock, QStringLiteral("GetMethodCalls"), {method});
        QList<QVariantList> out;
        if (reply.arguments().isEmpty())
            return out;
        // It has to be const: QDBusArgument overloads beginStructure and its siblings, and the
        // const versions read while the others write.
        const QDBusArgument calls = reply.arguments().constFirst().value<QDBusArgument>();
        calls.beginArray();
        while (!calls.atEnd()) {
            qulonglong when = 0;
            QVariantList args;
            calls.beginStructure();
            // The timestamp is read only to move past it, since the fields of a structure have to
            // be taken in order.
            calls >> when >> args;
            calls.endStructure();
            out.append(args);
        }
        calls.endArray();
        return out;
    }

    QVariant adapterProperty(const QString& name, const QString& adapter = kAdapter) const {
        const QDBusMessage reply =
            mock.call(adapter, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("Get"), {BluezObjects::Adapter, name});
        if (reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    void setAdapterProperty(const QString& name, const QVariant& value,
                            const QString& adapter = kAdapter) const {
        mock.call(adapter, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                  {BluezObjects::Adapter, name, QVariant::fromValue(QDBusVariant(value))});
    }

    BluezMock mock;
};

// What the record says about one attribute: the XML of its value.
QMap<QString, QString> recordAttributes(const QString& xml) {
    QMap<QString, QString> out;
    QXmlStreamReader reader(xml);
    QString id, value;
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("attribute")) {
                id = reader.attributes().value(QLatin1String("id")).toString();
                value.clear();
                depth = 0;
                continue;
            }
            if (!id.isEmpty()) {
                // The reader reports a self-closing element as a start and an end, so both
                // spellings of an empty element give the same string.
                value += QLatin1Char('<') + reader.name().toString();
                for (const auto& a : reader.attributes())
                    value += QStringLiteral(" %1=%2").arg(a.name(), a.value());
                value += QLatin1Char('>');
                // Counts the elements open inside the current attribute; an end tag is written
                // only while one of them is open.
                ++depth;
            }
        } else if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("attribute")) {
                out.insert(id, value);
                id.clear();
            } else if (!id.isEmpty() && depth-- > 0) {
                value += QStringLiteral("</") + reader.name().toString() + QLatin1Char('>');
            }
        }
    }
    // Malformed XML also ends the loop, because atEnd() turns true on an error. Without this check
    // a broken record would look like one with fewer attributes.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return out;
}

} // namespace

TEST_F(BluezLinkTest, RegistersTheServiceRecordAndKeepsTheAdapterDiscoverableUntilStopped) {
    mock.addAdapter(QStringLiteral("hci0"));
    BluezProfile profile(mock.bus(), BluezObjects::Service);
    run(profile.registerService(kService, 7, {{0x100, nameRecord()}}, true));

    const auto registered =
        callsOf(QStringLiteral("/org/bluez"), QStringLiteral("RegisterProfile"));
    ASSERT_EQ(registered.size(), 1);
    const QVariantList& args = registered[0];
    ASSERT_EQ(args.size(), 3);
    EXPECT_EQ(args[1].toString(), QStringLiteral("70abd09f-28ef-478e-a52b-be0bfe2cf82b"));
    const QVariantMap options = qdbus_cast<QVariantMap>(args[2]);
    EXPECT_EQ(options.value(QStringLiteral("Role")).toString(), QStringLiteral("server"));
    // A Channel option would make BlueZ listen on the channel that our own socket serves.
    EXPECT_FALSE(options.contains(QStringLiteral("Channel")));
    const auto record = recordAttributes(options.value(QStringLiteral("ServiceRecord")).toString());
    EXPECT_EQ(record.value(QStringLiteral("0x0001")),
              QStringLiteral("<sequence><uuid value=70abd09f-28ef-478e-a52b-be0bfe2cf82b></uuid>"
                             "</sequence>"));
    EXPECT_EQ(record.value(QStringLiteral("0x0004")),
              QStringLiteral("<sequence><sequence><uuid value=0x0100></uuid></sequence>"
                             "<sequence><uuid value=0x0003></uuid><uint8 value=0x07></uint8>"
                             "</sequence></sequence>"));
    // The name record's bytes after its type and length: a text string shorter than 256
    // bytes, which BlueZ writes back as 0x25 and the length.
    EXPECT_EQ(record.value(QStringLiteral("0x0100")),
              QStringLiteral("<text encoding=hex value=%1></text>")
                  .arg(QString::fromLatin1(nameRecord().mid(2).toHex())));
    EXPECT_TRUE(adapterProperty(QStringLiteral("Discoverable")).toBool());

    profile.unregister();
    const auto unregistered =
        callsOf(QStringLiteral("/org/bluez"), QStringLiteral("UnregisterProfile"));
    ASSERT_EQ(unregistered.size(), 1);
    EXPECT_EQ(unregistered[0].value(0).value<QDBusObjectPath>(), args[0].value<QDBusObjectPath>());
    EXPECT_FALSE(adapterProperty(QStringLiteral("Discoverable")).toBool());
    profile.unregister(); // once is enough
    EXPECT_EQ(callsOf(QStringLiteral("/org/bluez"), QStringLiteral("UnregisterProfile")).size(), 1);
}

// Discoverable mode is ours to undo only where we switched it on.
TEST_F(BluezLinkTest, LeavesDiscoverableModeAsItFoundIt) {
    mock.addAdapter(QStringLiteral("hci0"));
    {
        BluezProfile quiet(mock.bus(), BluezObjects::Service);
        run(quiet.registerService(kService, 3, {}, false));
        EXPECT_FALSE(adapterProperty(QStringLiteral("Discoverable")).toBool());
    }
    setAdapterProperty(QStringLiteral("Discoverable"), true);
    {
        BluezProfile profile(mock.bus(), BluezObjects::Service);
        run(profile.registerService(kService, 3, {}, true));
    } // the destructor withdraws it
    EXPECT_EQ(callsOf(QStringLiteral("/org/bluez"), QStringLiteral("UnregisterProfile")).size(), 2);
    EXPECT_TRUE(adapterProperty(QStringLiteral("Discoverable")).toBool());
}

TEST_F(BluezLinkTest, ARefusedRecordOrAnUnpoweredRadioFails) {
    mock.call(QStringLiteral("/org/bluez"), kMock, QStringLiteral("AddMethod"),
              {QStringLiteral("org.bluez.ProfileManager1"), QStringLiteral("RegisterProfile"),
               QStringLiteral("osa{sv}"), QString(),
               QStringLiteral("raise dbus.exceptions.DBusException('taken', "
                              "name='org.bluez.Error.AlreadyExists')")});
    BluezProfile profile(mock.bus(), BluezObjects::Service);
    EXPECT_TRUE(drive(profile.registerService(kService, 3, {}, true)).threw<LinkError>());
    EXPECT_TRUE(
        drive(profile.registerService(kService, 3, {{0x100, QByteArray("\x25\x09", 2)}}, true))
            .threw<LinkError>()); // a value cut short

    EXPECT_TRUE(drive(createBluezProvider(kService, mock.bus())).threw<RadioOffError>());
    mock.addAdapter(QStringLiteral("hci0"));
    EXPECT_TRUE(run(createBluezProvider(kService, mock.bus())));
    setAdapterProperty(QStringLiteral("Powered"), false);
    EXPECT_TRUE(drive(createBluezProvider(kService, mock.bus())).threw<RadioOffError>());
}

// One name for one phone: what the device list shows is what "Connected to" says, on either
// link end.
TEST_F(BluezLinkTest, ThePeerIsNamedAsTheDeviceListNamesIt) {
    mock.addAdapter(QStringLiteral("hci0"));
    mock.addDevice(QStringLiteral("hci0"), kPhoneAddress, QStringLiteral("Pixel 7"));
    auto client = RfcommClient::createBluez(mock.bus());
    // One state of the phone and the name expected for it. An empty change leaves the device as it
    // is, and a null dropName removes nothing.
    struct Row {
        const char* what;
        QVariantMap change;
        const char* dropName; // Python run on the device to take a property away
        std::string expected;
    };
    // The rows build on each other, since the device is not reset between them. The empty alias
    // replaces "Kitchen phone" and falls back to the name. The row that deletes Name comes last
    // because nothing puts it back; its alias is the phone's address with dashes for colons, which
    // must count as no name at all.
    const Row rows[] = {
        {"name and alias alike", {}, nullptr, "Pixel 7"},
        {"an alias set by the user",
         {{QStringLiteral("Alias"), QStringLiteral("Kitchen phone")}},
         nullptr,
         "Kitchen phone"},
        {"an empty alias", {{QStringLiteral("Alias"), QString()}}, nullptr, "Pixel 7"},
        {"no name: the alias is made from the address",
         {{QStringLiteral("Alias"), QStringLiteral("AA-BB-CC-DD-EE-01")}},
         "del self.props['org.bluez.Device1']['Name']",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.change.isEmpty())
            mock.updateDevice(kPhone, row.change);
        if (row.dropName) {
            // Adds a method to the mocked device and calls it at once. The code runs inside the
            // mock with self as the device object, which is how it reaches the property table.
            mock.call(kPhone, kMock, QStringLiteral("AddMethod"),
                      {QStringLiteral("org.pivora.Test"), QStringLiteral("Drop"), QString(),
                       QString(), QString::fromLatin1(row.dropName)});
            mock.call(kPhone, QStringLiteral("org.pivora.Test"), QStringLiteral("Drop"));
        }

        WatcherRecorder recorder;
        // A new watcher for each row, so the name comes from a fresh enumeration and not from an
        // update to an earlier one.
        DeviceWatcherBluez watcher(mock.bus());
        recorder.attach(watcher);
        watcher.Start();
        ASSERT_TRUE(recorder.waitFor(WatcherEvent::Kind::EnumerationCompleted));
        watcher.Stop();
        ASSERT_FALSE(recorder.events().isEmpty());
        EXPECT_EQ(recorder.events().constFirst().name.toStdString(), row.expected);

        // The address goes in lower case while the object path has it in upper case, so the lookup
        // must not depend on case. The Id it returns is the object path, the same value
        // deviceFromId accepts.
        const auto server = bluezDeviceFromHostName(kPhoneAddress.toLower(), mock.bus());
        ASSERT_TRUE(server);
        EXPECT_EQ(server->Name.toStdString(), row.expected);
        EXPECT_EQ(server->Id.toStdString(), kPhone.toStdString());
        const auto remote = run(client->deviceFromId(kPhone));
        ASSERT_TRUE(remote);
        EXPECT_EQ(remote->Name.toStdString(), row.expected);
    }
    // An unknown address, text that is no address and an unknown object path each give an empty
    // result and no exception.
    EXPECT_FALSE(bluezDeviceFromHostName(QStringLiteral("AA:BB:CC:DD:EE:99"), mock.bus()));
    EXPECT_FALSE(bluezDeviceFromHostName(QStringLiteral("not an address"), mock.bus()));
    EXPECT_FALSE(
        run(client->deviceFromId(QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_99"))));
}

// With two adapters the service is served, and made discoverable, on the one the setting
// names; a named adapter that is off is a radio that is off, whatever the other one does.
TEST_F(BluezLinkTest, TheAdapterSettingPicksTheAdapterThatServes) {
    const QString hci1 = QStringLiteral("/org/bluez/hci1");
    mock.addAdapter(QStringLiteral("hci0"));
    mock.addAdapter(QStringLiteral("hci1")); // address 01:02:03:04:05:06
    struct Row {
        const char* setting;
        bool discoverable0, discoverable1;
    };
    const Row rows[] = {
        {"", true, false}, // the first powered adapter
        {"hci1", false, true},
        {"01:02:03:04:05:06", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        ScopedEnv env("PIVORA_BLUEZ_ADAPTER", QByteArray(row.setting));
        EXPECT_TRUE(run(createBluezProvider(kService, mock.bus())));
        BluezProfile profile(mock.bus(), BluezObjects::Service);
        run(profile.registerService(kService, 3, {}, true));
        EXPECT_EQ(adapterProperty(QStringLiteral("Discoverable")).toBool(), row.discoverable0);
        EXPECT_EQ(adapterProperty(QStringLiteral("Discoverable"), hci1).toBool(),
                  row.discoverable1);
        profile.unregister();
        EXPECT_FALSE(adapterProperty(QStringLiteral("Discoverable")).toBool());
        EXPECT_FALSE(adapterProperty(QStringLiteral("Discoverable"), hci1).toBool());
    }

    ScopedEnv env("PIVORA_BLUEZ_ADAPTER", QByteArray("hci1"));
    setAdapterProperty(QStringLiteral("Powered"), false, hci1);
    EXPECT_TRUE(drive(createBluezProvider(kService, mock.bus())).threw<RadioOffError>());
    ScopedEnv missing("PIVORA_BLUEZ_ADAPTER", QByteArray("hci7"));
    EXPECT_TRUE(drive(createBluezProvider(kService, mock.bus())).threw<RadioOffError>());
}

// A device is reached through the adapter that lists it; the camera side names a caller from
// its own adapter's devices, where both adapters know one address.
TEST_F(BluezLinkTest, EachEndUsesItsAdapter) {
    mock.addAdapter(QStringLiteral("hci0")); // address 00:01:02:03:04:05
    mock.addAdapter(QStringLiteral("hci1")); // address 01:02:03:04:05:06
    mock.addDevice(QStringLiteral("hci0"), kPhoneAddress, QStringLiteral("Phone via hci0"));
    mock.addDevice(QStringLiteral("hci1"), kPhoneAddress, QStringLiteral("Phone via hci1"));
    const QString viaHci1 = QStringLiteral("/org/bluez/hci1/dev_AA_BB_CC_DD_EE_01");

    auto client = RfcommClient::createBluez(mock.bus());
    const auto first = run(client->deviceFromId(kPhone));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->LocalHostName.toStdString(), "00:01:02:03:04:05");
    const auto second = run(client->deviceFromId(viaHci1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->LocalHostName.toStdString(), "01:02:03:04:05:06");
    EXPECT_EQ(second->HostName.toStdString(), kPhoneAddress.toStdString());

    ScopedEnv env("PIVORA_BLUEZ_ADAPTER", QByteArray("hci1"));
    const auto caller = bluezDeviceFromHostName(kPhoneAddress, mock.bus());
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->Id.toStdString(), viaHci1.toStdString());
    EXPECT_EQ(caller->Name.toStdString(), "Phone via hci1");
}

// BlueZ busy for a while: the registration, the radio check and the withdrawal all come while it
// cannot answer. The UI thread never waits for it; what is awaited completes once BlueZ answers,
// and what is only sent is taken in order.
TEST_F(BluezLinkTest, ASlowBluezNeverHoldsTheUiThread) {
    mock.addAdapter(QStringLiteral("hci0"));
    BluezProfile profile(mock.bus(), BluezObjects::Service);
    UiThreadGaps gaps;
    mock.stall(2s);
    EXPECT_TRUE(run(createBluezProvider(kService, mock.bus())));
    mock.stall(2s);
    run(profile.registerService(kService, 7, {}, true));
    EXPECT_TRUE(adapterProperty(QStringLiteral("Discoverable")).toBool());
    mock.stall(2s);
    profile.unregister();
    EXPECT_LT(gaps.longest(), 1500ms); // a wait on the bus: its 2 s stall, or a 5 s timeout

    EXPECT_FALSE(adapterProperty(QStringLiteral("Discoverable")).toBool());
    EXPECT_EQ(callsOf(QStringLiteral("/org/bluez"), QStringLiteral("UnregisterProfile")).size(), 1);
}

// Withdrawn before BlueZ has answered: the registration completes, and once BlueZ has taken it
// the record is withdrawn again, so nothing stays published; the next one goes through.
TEST_F(BluezLinkTest, AWithdrawalBeforeBluezAnswersLeavesNothingPublished) {
    mock.addAdapter(QStringLiteral("hci0"));
    BluezProfile profile(mock.bus(), BluezObjects::Service);
    mock.stall(1s);
    auto registering = profile.registerService(kService, 7, {}, true);
    profile.unregister();
    EXPECT_FALSE(drive(std::move(registering)).threw());

    const auto registered =
        callsOf(QStringLiteral("/org/bluez"), QStringLiteral("RegisterProfile"));
    const auto unregistered =
        callsOf(QStringLiteral("/org/bluez"), QStringLiteral("UnregisterProfile"));
    ASSERT_EQ(registered.size(), 1);
    ASSERT_EQ(unregistered.size(), 1);
    EXPECT_EQ(unregistered[0].value(0).value<QDBusObjectPath>(),
              registered[0].value(0).value<QDBusObjectPath>());
    EXPECT_FALSE(adapterProperty(QStringLiteral("Discoverable")).toBool());

    run(profile.registerService(kService, 7, {}, true));
    EXPECT_TRUE(adapterProperty(QStringLiteral("Discoverable")).toBool());
}

// A BlueZ that holds its name but never answers: the registration and the radio check fail
// when their calls time out, as a refusing BlueZ makes them fail, without holding the UI thread.
TEST_F(BluezLinkTest, ABluezThatNeverAnswersFailsWithoutHoldingTheUiThread) {
    mock.addAdapter(QStringLiteral("hci0"));
    BluezProfile profile(mock.bus(), BluezObjects::Service);
    UiThreadGaps gaps;
    mock.freeze();
    auto registering = profile.registerService(kService, 7, {}, true);
    auto creating = createBluezProvider(kService, mock.bus());
    EXPECT_TRUE(drive(std::move(registering)).threw<LinkError>());
    EXPECT_TRUE(drive(std::move(creating)).threw<RadioOffError>());
    profile.unregister();
    EXPECT_LT(gaps.longest(), 1500ms); // a wait on the bus: its 2 s stall, or a 5 s timeout
    mock.thaw();
}
