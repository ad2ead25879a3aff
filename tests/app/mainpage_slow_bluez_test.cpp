// The remote page's discovery on a BlueZ that is slow to answer (python3-dbusmock as the system
// bus): leaving the page, starting a discovery and stopping it never hold the window, and the
// list still fills and empties as BlueZ answers.
#include "BluezMock.h"
#include "MainPageFixture.h"
#include "UiThreadGaps.h"

using namespace pivora;
using namespace pivora::test;

namespace {

using MainPageSlowBluez = MainPageTest;

QString found(int count) {
    return QStringLiteral("%1 devices found. Double click to connect for Android app.").arg(count);
}

} // namespace

TEST_F(MainPageSlowBluez, LeavingStartingAndStoppingDiscoveryNeverHoldTheWindow) {
    BluezMock mock;
    ASSERT_TRUE(mock.ready()) << "the private bus with the BlueZ mock did not come up";
    // Nothing in this process has opened the system bus yet.
    env.set("DBUS_SYSTEM_BUS_ADDRESS", mock.address().toUtf8());
    env.set("PIVORA_LINK", "bluez");
    mock.addAdapter(QStringLiteral("hci0"));
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:01"),
                   QStringLiteral("Phone One"));
    click("AppBarButtonConnect");
    ASSERT_TRUE(waitUntil([&] { return status() == found(1); }));

    UiThreadGaps gaps;
    // The page is left while discovery runs: its watcher stops on the way out.
    mock.stall(2s);
    ASSERT_TRUE(frame->Navigate(platform::pageTypeOf<MainPage>()));
    page = qobject_cast<MainPage*>(frame->Content());
    ASSERT_NE(page, nullptr);
    // The new page's discovery starts while BlueZ is still busy, and fills once it answers.
    click("AppBarButtonConnect");
    ASSERT_TRUE(waitUntil([&] { return status() == found(1); }));
    mock.stall(2s);
    click("AppBarButtonDisconnect");
    ASSERT_TRUE(waitUntil([&] { return rows() == 0; }));
    EXPECT_LT(gaps.longest(), 1500ms); // a wait on the bus: its 2 s stall, or a 5 s timeout

    EXPECT_TRUE(waitUntil([&] { return !mock.discovering(QStringLiteral("/org/bluez/hci0")); }));
}
