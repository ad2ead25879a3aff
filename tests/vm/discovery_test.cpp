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
    // A camera mode killed by an earlier check leaves its adapter discoverable; found again at
    // once, the device would be added before its removal reached the page.
    ASSERT_TRUE(setDiscoverable(stack.cameraAdapter, false));
    click("AppBarButtonConnect");
    // Paired, so listed in the first pass; the camera adapter's own devices are not this
    // adapter's, so "Remote PC" is not.
    ASSERT_TRUE(waitUntil([&] { return status() == found(1); }, 20s)) << status().toStdString();
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("Camera PC")});

    ASSERT_TRUE(ok(bluezCall(Stack::path(stack.remoteAdapter), QStringLiteral("org.bluez.Adapter1"),
                             QStringLiteral("RemoveDevice"),
                             {QVariant::fromValue(QDBusObjectPath(stack.cameraDevice))})));
    ASSERT_TRUE(waitUntil([&] { return rows() == 0 && status() == foundAfterRemoval(0); }, 20s))
        << status().toStdString() << rowTexts().join(QLatin1Char(',')).toStdString();

    // Unpaired now: only the discovery the page started can find it, once it may be found.
    ASSERT_TRUE(setDiscoverable(stack.cameraAdapter, true));
    ASSERT_TRUE(
        waitUntil([&] { return rowTexts() == QStringList{QStringLiteral("Camera PC")}; }, 60s))
        << rowTexts().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(status(), found(1));
    click("AppBarButtonDisconnect");
    EXPECT_TRUE(waitUntil([&] { return rows() == 0; }));
}
