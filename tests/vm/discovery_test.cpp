// The remote page's device list on a real adapter: the camera controller listed by the name its
// adapter gives itself, and the page's counts as BlueZ forgets it and the page's own discovery
// finds it again.
#include "MainPageFixture.h"
#include "VmStack.h"

using namespace pivora;
using namespace pivora::test;
using namespace pivora::test::vm;

namespace {

QString found(int count) {
    return QStringLiteral("%1 devices found. Double click to connect for Android app.").arg(count);
}
QString foundAfterRemoval(int count) {
    return QStringLiteral("%1 devices found.").arg(count);
}

class RemoteDiscovery : public MainPageTest {
protected:
    RemoteDiscovery() {
        env.set("PIVORA_LINK", "bluez");
        env.set("PIVORA_BLUEZ_ADAPTER", Stack::get().remoteAdapter.toUtf8());
    }
    void SetUp() override {
        PIVORA_REQUIRE_VM_STACK();
        MainPageTest::SetUp();
    }
    // The next check finds the controllers as the machine's set-up left them.
    void TearDown() override {
        MainPageTest::TearDown();
        if (!Stack::get().present())
            return;
        setDiscoverable(Stack::get().cameraAdapter, false);
        EXPECT_TRUE(pairAgain());
    }
};

} // namespace

TEST_F(RemoteDiscovery, ListsTheCameraControllerByNameAndTheCountsFollowIt) {
    const Stack& stack = Stack::get();
    // A camera mode killed by an earlier check leaves its adapter discoverable, which would let
    // the removed device come straight back.
    ASSERT_TRUE(setDiscoverable(stack.cameraAdapter, false));
    click("AppBarButtonConnect");
    // Paired, so listed in the first pass; the camera adapter's own devices are not this
    // adapter's, so "Remote PC" is not.
    ASSERT_TRUE(waitUntil([&] { return status() == found(1); }, 20s)) << status().toStdString();
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("Camera PC")});

    ASSERT_TRUE(ok(bluezCall(Stack::path(stack.remoteAdapter), QStringLiteral("org.bluez.Adapter1"),
                             QStringLiteral("RemoveDevice"),
                             {QVariant::fromValue(QDBusObjectPath(stack.cameraDevice))})));
    // The removal's count. BlueZ may find the controller again at once (the page's discovery
    // runs, and the controller may still answer it): the page then gets Added right after
    // Removed and, Removed's body being posted at a lower priority, counts after the return.
    ASSERT_TRUE(waitUntil(
        [&] { return status() == foundAfterRemoval(0) || status() == foundAfterRemoval(1); }, 20s))
        << status().toStdString() << rowTexts().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(rows(), status() == foundAfterRemoval(0) ? 0 : 1);

    // Unpaired now: only the discovery the page started can find it, once it may be found.
    if (rows() == 0) {
        ASSERT_TRUE(setDiscoverable(stack.cameraAdapter, true));
        ASSERT_TRUE(
            waitUntil([&] { return rowTexts() == QStringList{QStringLiteral("Camera PC")}; }, 60s))
            << rowTexts().join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(status(), found(1));
    }
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("Camera PC")});
    click("AppBarButtonDisconnect");
    EXPECT_TRUE(waitUntil([&] { return rows() == 0; }));
}
