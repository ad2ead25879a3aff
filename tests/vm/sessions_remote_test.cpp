// The remote page's sessions on the real RFCOMM socket: twenty connects to a camera app, each
// showing its frame and ended by the page's disconnect button, with threads and open files level.
#include "MainPageFixture.h"
#include "RfcommPeer.h"
#include "VmStack.h"

using namespace pivora;
using namespace pivora::test;
using namespace pivora::test::vm;

namespace {

constexpr int kSessions = 20;

// Hue is an angle, so the shorter way round the circle counts: 355 and 3 differ by 352, which
// gives min(352, 8) = 8.
int hueDistance(int a, int b) {
    const int d = qAbs(a - b) % 360;
    return qMin(d, 360 - d);
}

class RemoteSessions : public MainPageTest {
protected:
    RemoteSessions() {
        env.set("PIVORA_LINK", "bluez");
        env.set("PIVORA_BLUEZ_ADAPTER", Stack::get().remoteAdapter.toUtf8());
    }
    void SetUp() override {
        PIVORA_REQUIRE_VM_STACK();
        MainPageTest::SetUp();
        phone = std::make_unique<PhoneCamera>(PhoneCamera::Unpublished{});
        // The callback fills phone->connection when the page's link is accepted; the test waits on
        // that pointer to learn that the app's end is up.
        app = std::make_unique<RfcommCameraApp>(
            [this](int fd) { phone->connection = peerOf(fd, &owner); });
    }
    void TearDown() override {
        MainPageTest::TearDown();
        // Dropped after the page's teardown, while the fixture that its callback captures still
        // exists.
        app.reset();
    }

    QObject owner;
    std::unique_ptr<RfcommCameraApp> app;
};

} // namespace

TEST_F(RemoteSessions, TwentyConnectsShowFramesAndDisconnect) {
    int threads = 0, files = 0;
    for (int session = 0; session < kSessions; ++session) {
        SCOPED_TRACE(session);
        // Cleared first, or the wait for a connection below would be met at once by the previous
        // session's.
        phone->connection.reset();
        discover();
        const int row = int(rowTexts().indexOf(QStringLiteral("Camera PC")));
        ASSERT_GE(row, 0) << rowTexts().join(QLatin1Char(',')).toStdString();
        clickRow(row);
        doubleTapList(rowCenter(row));
        ASSERT_TRUE(waitUntil([&] { return phone->connection != nullptr; }, 30s));
        ASSERT_TRUE(
            waitUntil([&] { return page->service()->DeviceStatus() == Status::Connected; }, 30s));

        // Each session has its own hue: 0, 17, 34, up to 323 for session 19. Neighbours lie 17
        // apart, more than the tolerance of 12, so a frame left over from the session before
        // cannot pass for this one.
        const QColor color = QColor::fromHsv(session * 17 % 360, 255, 255);
        peer().send(frameMessage(jpeg({320, 240}, color), 320, 240));
        ASSERT_TRUE(waitUntil(
            [&] {
                // There may be no source before a frame arrives, and the size is compared before
                // the centre pixel is read.
                const auto source = image()->Source();
                return source && source->image().size() == QSize(320, 240) &&
                       hueDistance(QColor(source->image().pixel(160, 120)).hue(), color.hue()) < 12;
            },
            20s));

        click("AppBarButtonDisconnect");
        ASSERT_TRUE(peer().waitForClose());
        ASSERT_TRUE(waitUntil([&] { return !page->service()->IsConnected(); }));
        // The baseline is taken after the second session, so what the first connects set up once
        // is not counted as growth; the eighteen sessions that follow may add two at most.
        if (session == 1) {
            threads = threadCount();
            files = openFiles();
        }
    }
    EXPECT_LE(threadCount(), threads + 2);
    EXPECT_LE(openFiles(), files + 2);
}
