// The remote page's device discovery: the connect button, the counts on the status line, the
// list kept up to date by the loopback watcher (and once by the BlueZ watcher on a mock bus),
// what the double tap and a second press do, and the late bodies of a replaced watcher.
#include "BluezMock.h"
#include "MainPageFixture.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <thread>

using namespace pivora;
using namespace pivora::test;
using platform::DeviceInformation;
using platform::DeviceInformationUpdate;
using platform::DeviceWatcher;

namespace {

using MainPageDiscovery = MainPageTest;

QString found(int count) {
    return QStringLiteral("%1 devices found. Double click to connect for Android app.").arg(count);
}
QString foundAfterRemoval(int count) {
    return QStringLiteral("%1 devices found.").arg(count);
}

void unpublish(const QString& id) {
    ASSERT_TRUE(QFile::remove(platform::LoopbackRegistry::deviceFilePath(id)));
}

// Raises one watcher event on a thread of its own, as a backend does.
template <typename Emit> void raiseFromWatcherThread(Emit emit) {
    std::thread(emit).join();
}

// The address of the mock's bus: the mock process (our child) was started with it.
QString mockBusAddress() {
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1] != self.toLatin1())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("dbusmock"))
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& entry : environ.readAll().split('\0')) {
            if (entry.startsWith("DBUS_SESSION_BUS_ADDRESS="))
                return QString::fromUtf8(entry.mid(entry.indexOf('=') + 1));
        }
    }
    return {};
}

} // namespace

TEST_F(MainPageDiscovery, CountsFollowTheDevicesInRange) {
    click("AppBarButtonConnect");
    EXPECT_TRUE(listPanelVisible());
    EXPECT_EQ(status(), QStringLiteral("Device lookup started."));
    ASSERT_TRUE(waitUntil([&] { return status() == found(0); }));
    EXPECT_EQ(rows(), 0);

    publishDevice(QStringLiteral("a"), QStringLiteral("Alpha"));
    publishDevice(QStringLiteral("b"), QStringLiteral("Beta"));
    ASSERT_TRUE(waitUntil([&] { return rows() == 2; }, 5s));
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    ASSERT_TRUE(waitUntil([&] { return status() == found(2); }));

    // Renamed in place, in its row, with no text.
    page->NotifyUser(QStringLiteral("marker"), MainPage::NotifyType::StatusMessage);
    publishDevice(QStringLiteral("a"), QStringLiteral("Alpha 2"));
    ASSERT_TRUE(waitUntil([&] { return rowTexts().value(0) == QStringLiteral("Alpha 2"); }, 5s));
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(status(), QStringLiteral("marker"));

    unpublish(QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return status() == foundAfterRemoval(1); }, 5s));
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("Beta")});
}

TEST_F(MainPageDiscovery, UnnamedDuplicateAndUnknownDevicesFromTheWatcher) {
    click("AppBarButtonConnect");
    ASSERT_TRUE(waitUntil([&] { return status() == found(0); }));
    DeviceWatcher* watcher = page->watcher();
    ASSERT_NE(watcher, nullptr);
    auto added = [watcher](const QString& id, const QString& name) {
        raiseFromWatcherThread([=] {
            Q_EMIT watcher->Added(watcher, DeviceInformation::create(id, name, {}, QString()));
        });
    };

    added(QStringLiteral("dup"), QStringLiteral("Twice"));
    added(QStringLiteral("dup"), QStringLiteral("Twice"));
    ASSERT_TRUE(waitUntil([&] { return status() == found(2); }));
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("Twice"), QStringLiteral("Twice")}));

    // Unnamed: neither listed nor counted, and no text.
    page->NotifyUser(QStringLiteral("marker"), MainPage::NotifyType::StatusMessage);
    added(QStringLiteral("unnamed"), QString());
    // An update for an id not listed does not add it.
    raiseFromWatcherThread([=] {
        Q_EMIT watcher->Updated(
            watcher, DeviceInformationUpdate{QStringLiteral("unnamed"),
                                             {{platform::DeviceProperty::Name, "Now named"}}});
    });
    spinFor(100ms);
    EXPECT_EQ(status(), QStringLiteral("marker"));
    EXPECT_EQ(rows(), 2);

    // A removal for an id not listed still shows the unchanged count.
    raiseFromWatcherThread([=] {
        Q_EMIT watcher->Removed(watcher, DeviceInformationUpdate{QStringLiteral("unnamed"), {}});
    });
    ASSERT_TRUE(waitUntil([&] { return status() == foundAfterRemoval(2); }));
    EXPECT_EQ(rows(), 2);

    // The first of two equal entries goes; letter case counts.
    raiseFromWatcherThread([=] {
        Q_EMIT watcher->Removed(watcher, DeviceInformationUpdate{QStringLiteral("DUP"), {}});
        Q_EMIT watcher->Removed(watcher, DeviceInformationUpdate{QStringLiteral("dup"), {}});
    });
    ASSERT_TRUE(waitUntil([&] { return status() == foundAfterRemoval(1) && rows() == 1; }));
}

// The second press stops the first watcher, clears the list and starts another. The first
// watcher's Stopped body waits at low priority behind the new watcher's first pass; it must
// not empty the new list.
TEST_F(MainPageDiscovery, SecondPressStartsAFreshListThatTheOldWatcherLeavesAlone) {
    publishDevice(QStringLiteral("a"), QStringLiteral("Alpha"));
    publishDevice(QStringLiteral("b"), QStringLiteral("Beta"));
    click("AppBarButtonConnect");
    ASSERT_TRUE(waitUntil([&] { return status() == found(2); }));

    click("AppBarButtonConnect");
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(status(), QStringLiteral("Device lookup started."));
    // No event-loop turn: the new watcher's first pass queues up behind the old Stopped body.
    QThread::msleep(300);
    spinFor(300ms);
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    EXPECT_EQ(status(), found(2));
    ASSERT_NE(page->watcher(), nullptr);
}

TEST_F(MainPageDiscovery, DoubleTapStopsDiscoveryAndTheListEmptiesWhileTheLinkComesUp) {
    phone = std::make_unique<PhoneCamera>();
    publishDevice(QStringLiteral("other"), QStringLiteral("Other"));
    discover();
    ASSERT_EQ(rows(), 2);
    const int row = int(rowTexts().indexOf(QStringLiteral("Phone")));
    clickRow(row);
    doubleTapList(rowCenter(row));
    EXPECT_FALSE(listPanelVisible());
    EXPECT_EQ(page->watcher(), nullptr);
    EXPECT_EQ(status(), QStringLiteral("Connecting remote camera..."));
    ASSERT_TRUE(waitUntil([&] { return rows() == 0; }));
    // Emptying the list clears the selection, and with it the client's item; the connection
    // already under way goes on.
    EXPECT_EQ(page->service()->DeviceItem(), nullptr);
    ASSERT_TRUE(phone->waitForConnection());
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Connected to: Phone"); }));

    // Devices that come later find no watcher.
    publishDevice(QStringLiteral("late"), QStringLiteral("Late"));
    spinFor(1200ms);
    EXPECT_EQ(rows(), 0);
}

TEST_F(MainPageDiscovery, BluezWatcherFillsTheListFromTheBus) {
    BluezMock mock;
    ASSERT_TRUE(mock.ready()) << "the private bus with the BlueZ mock did not come up";
    const QString address = mockBusAddress();
    ASSERT_FALSE(address.isEmpty());
    // Nothing in this process has opened the system bus yet.
    env.set("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    env.set("PIVORA_LINK", "bluez");
    mock.addAdapter(QStringLiteral("hci0"));
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:01"),
                   QStringLiteral("Phone One"));
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:02"), QString());

    click("AppBarButtonConnect");
    ASSERT_TRUE(waitUntil([&] { return status() == found(1); }));
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("Phone One")});

    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:03"),
                   QStringLiteral("Tablet"));
    ASSERT_TRUE(waitUntil([&] { return status() == found(2); }));
    mock.removeDevice(QStringLiteral("/org/bluez/hci0"),
                      QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01"));
    ASSERT_TRUE(waitUntil([&] { return status() == foundAfterRemoval(1); }));
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("Tablet")});

    // The page is left before the mock goes, so its watcher lets go of the bus first.
    click("AppBarButtonDisconnect");
    ASSERT_TRUE(waitUntil([&] { return rows() == 0; }));
}
