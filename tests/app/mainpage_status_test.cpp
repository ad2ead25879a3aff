// The remote page's frame and status line: construction, link events with the placeholder, the
// 2-second restore, NotifyUser from any thread, the disconnect button, selection and double tap,
// and leaving the page.
#include "MainPageFixture.h"
#include "platform/ui/ApplicationView.h"
#include "platform/ui/DisplayInformation.h"
#include "protocol/AppShared.h"

#include <QRadioButton>
#include <QtMath>
#include <thread>

using namespace pivora;
using namespace pivora::test;

namespace {

using MainPageStatus = MainPageTest;

const QString kNotConnected = QStringLiteral("Not connected");
const QString kRestored = QStringLiteral("Connected to Phone");

bool isPlaceholder(const std::shared_ptr<platform::BitmapImage>& source, const MainPage& page) {
    return source && source->UriSource() == MainPage::placeholderUri(page.BaseUri()) &&
           !source->image().isNull();
}

} // namespace

TEST_F(MainPageStatus, ConstructionSetsModeSizesAndRadioAndResetsOnlyTheRotateFlag) {
    EXPECT_EQ(MainPage::Current, page);
    EXPECT_EQ(AppShared::CurrentAppMode, AppShared::AppMode::APPMODE_REMOTE);
    EXPECT_TRUE(child<QRadioButton>("RadioMedium")->isChecked());
    EXPECT_EQ(page->service()->ImageData(), page->imageData());
    const float dpi = platform::DisplayInformation::GetForCurrentView().LogicalDpi();
    EXPECT_EQ(platform::ApplicationView::GetForCurrentView().PreferredMinSize(),
              QSizeF(57600.0f / dpi, 61440.0f / dpi));
    EXPECT_GE(window()->minimumWidth(), qFloor(57600.0f / dpi));
    EXPECT_EQ(platform::ApplicationView::GetForCurrentView().TitleBar().BackgroundColor(),
              QColor(255, 255, 255, 255));
    ASSERT_NE(page->ResultCollection(), nullptr);
    EXPECT_EQ(page->ResultCollection()->Size(), 0);
    EXPECT_EQ(page->watcher(), nullptr);
    EXPECT_EQ(page->service()->DeviceStatus(), Status::None);

    // The recording flag belongs to the process; the rotate switch starts off on every page.
    AppShared::PreviewRotate = true;
    AppShared::VideoRecording = true;
    AppShared::CurrentAppMode = AppShared::AppMode::APPMODE_CAMERA;
    ASSERT_TRUE(frame->Navigate(platform::pageTypeOf<MainPage>()));
    page = qobject_cast<MainPage*>(frame->Content());
    EXPECT_EQ(MainPage::Current, page);
    EXPECT_FALSE(AppShared::PreviewRotate);
    EXPECT_TRUE(AppShared::VideoRecording);
    EXPECT_EQ(AppShared::CurrentAppMode, AppShared::AppMode::APPMODE_REMOTE);
}

TEST_F(MainPageStatus, LinkEventShowsItsTextAndTheRestoreFollowsTwoSecondsLater) {
    clock.stop();
    connectPhone();
    // A Connected event empties the preview until the first frame.
    EXPECT_EQ(image()->Source(), nullptr);
    clock.advance(1999ms);
    EXPECT_EQ(status(), QStringLiteral("Connected to: Phone"));
    clock.advance(1ms);
    EXPECT_EQ(status(), kRestored);

    // A status text is a link event of its own, restored in its turn.
    peer().send(statusLine("Photo saved"));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Photo saved"); }));
    clock.advance(2s);
    EXPECT_EQ(status(), kRestored);
}

// Every event starts its own timer and none cancels another: the first one's restore comes
// while the second text has been up for only a second, and the second one's restore follows.
TEST_F(MainPageStatus, TwoEventsWithinTwoSecondsRestoreTwice) {
    clock.stop();
    connectPhone();
    clock.advance(2s);
    ASSERT_EQ(status(), kRestored);

    peer().send(statusLine("first"));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("first"); }));
    clock.advance(1s);
    peer().send(statusLine("second"));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("second"); }));
    clock.advance(1s);
    EXPECT_EQ(status(), kRestored) << "restored by the first event's timer";

    page->NotifyUser(QStringLiteral("marker"), MainPage::NotifyType::StatusMessage);
    ASSERT_EQ(status(), QStringLiteral("marker"));
    clock.advance(999ms);
    EXPECT_EQ(status(), QStringLiteral("marker"));
    clock.advance(1ms);
    EXPECT_EQ(status(), kRestored) << "restored again by the second event's timer";
}

TEST_F(MainPageStatus, WhileAVideoIsRecordedAnEventsTextStays) {
    connectPhone();
    clock.advance(2s);
    ASSERT_EQ(status(), kRestored);
    AppShared::VideoRecording = true;
    peer().send(statusLine("00:03"));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("00:03"); }));
    clock.advance(2300ms);
    EXPECT_EQ(status(), QStringLiteral("00:03"));

    // The placeholder still follows a non-Connected event, and the lost link's text stays too.
    const auto before = image()->Source();
    peer().close();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Disconnected"); }));
    EXPECT_TRUE(isPlaceholder(image()->Source(), *page));
    EXPECT_NE(image()->Source(), before);
    clock.advance(2300ms);
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
}

TEST_F(MainPageStatus, DisconnectButtonWithoutALinkStillReportsAndRestores) {
    const auto markupImage = image()->Source();
    discover(); // its count shown, so that it cannot land after the restore below
    ASSERT_TRUE(listPanelVisible());
    ASSERT_NE(page->watcher(), nullptr);

    click("AppBarButtonDisconnect");
    EXPECT_FALSE(listPanelVisible());
    EXPECT_EQ(page->watcher(), nullptr);
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    EXPECT_EQ(page->service()->DeviceStatus(), Status::Disconnected);
    // A new image for every such event.
    const auto first = image()->Source();
    EXPECT_TRUE(isPlaceholder(first, *page));
    EXPECT_NE(first, markupImage);
    EXPECT_TRUE(image()->drawsVector()) << "drawn from its SVG, sharp at any scale";
    click("AppBarButtonDisconnect");
    EXPECT_TRUE(isPlaceholder(image()->Source(), *page));
    EXPECT_NE(image()->Source(), first);

    clock.advance(2s);
    EXPECT_EQ(status(), kNotConnected);
}

TEST_F(MainPageStatus, DisconnectButtonWhileConnectedClosesTheLink) {
    connectPhone();
    click("AppBarButtonDisconnect");
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    EXPECT_TRUE(peer().waitForClose());
    EXPECT_TRUE(isPlaceholder(image()->Source(), *page));
    clock.advance(2s);
    EXPECT_EQ(status(), kNotConnected);
    EXPECT_EQ(page->service()->DeviceStatus(), Status::Disconnected);
}

TEST_F(MainPageStatus, NotifyUserWritesAtOnceOnTheUiThreadAndPostsFromOthers) {
    page->NotifyUser(QStringLiteral("direct"), MainPage::NotifyType::ErrorMessage);
    EXPECT_EQ(status(), QStringLiteral("direct"));

    // The UI thread turns no event loop while the other thread runs: its texts wait.
    std::thread other([this] {
        for (int i = 0; i < 100; ++i)
            page->NotifyUser(QStringLiteral("posted %1").arg(i),
                             MainPage::NotifyType::StatusMessage);
    });
    other.join();
    EXPECT_EQ(status(), QStringLiteral("direct"));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("posted 99"); }));
    // NotifyUser starts no restore.
    clock.advance(2200ms);
    EXPECT_EQ(status(), QStringLiteral("posted 99"));
}

TEST_F(MainPageStatus, DoubleTapWithoutASelectionConnectsNothing) {
    phone = std::make_unique<PhoneCamera>();
    discover();
    ASSERT_EQ(rows(), 1);
    doubleTapList(emptyListSpot());
    EXPECT_EQ(status(), QStringLiteral("Connecting remote camera..."));
    EXPECT_FALSE(listPanelVisible());
    EXPECT_EQ(page->watcher(), nullptr);
    spinFor(300ms);
    EXPECT_EQ(phone->connection, nullptr);
    EXPECT_EQ(page->service()->DeviceStatus(), Status::None);
}

TEST_F(MainPageStatus, ClearedSelectionLeavesTheClientWithoutADevice) {
    phone = std::make_unique<PhoneCamera>();
    discover();
    ASSERT_EQ(rows(), 1);
    clickRow(0);
    ASSERT_NE(page->service()->DeviceItem(), nullptr);
    EXPECT_EQ(page->service()->DeviceItem()->Id(), phone->deviceId());
    clickRow(0, Qt::ControlModifier);
    EXPECT_EQ(page->service()->DeviceItem(), nullptr);
    doubleTapList(emptyListSpot());
    spinFor(300ms);
    EXPECT_EQ(phone->connection, nullptr);
    EXPECT_EQ(status(), QStringLiteral("Connecting remote camera..."));
}

TEST_F(MainPageStatus, LeavingWhileConnectedDisconnectsAndTheNextPageStartsClean) {
    showPreviewAt(2.0); // every declared point on a whole pixel
    connectPhone();
    click("AppBarButtonConnect"); // discovery running as well
    ASSERT_NE(page->watcher(), nullptr);
    tapPreview(QPoint(100, 50));
    const auto outer = MainPage::outerCircle();
    ASSERT_NE(outer, nullptr);
    // A text posted from another thread that lands after the page is gone.
    std::thread([left = page] {
        left->NotifyUser(QStringLiteral("late"), MainPage::NotifyType::StatusMessage);
    }).join();

    QPointer<MainPage> left(page);
    ASSERT_TRUE(frame->Navigate(platform::pageTypeOf<MainPage>()));
    page = qobject_cast<MainPage*>(frame->Content());
    ASSERT_NE(page, left.data());
    EXPECT_EQ(MainPage::Current, page);
    // The client's Disconnected text landed on the page being left.
    ASSERT_FALSE(left.isNull());
    EXPECT_EQ(left->findChild<QLabel*>(QStringLiteral("TextBlockStatus"))->text(),
              QStringLiteral("Disconnected"));
    EXPECT_FALSE(left->findChild<QWidget*>(QStringLiteral("StackPanelListDevices"))
                     ->isVisibleTo(left));
    EXPECT_EQ(left->watcher(), nullptr);
    EXPECT_TRUE(peer().waitForClose());
    EXPECT_TRUE(waitUntil([&] { return left.isNull(); }));
    // The left discovery's first pass was still queued: its counts are not this page's.
    EXPECT_EQ(status(), kNotConnected);

    // The left page's restore timer fires into nothing; the new page's line is its own.
    clock.advance(2300ms);
    EXPECT_EQ(status(), kNotConnected);

    // The circles and the focus point moved on with the process, not with the page.
    phone->connection.reset();
    connectTo(*phone);
    peer().send(frameMessage(jpeg({64, 48}, Qt::green), 64, 48));
    ASSERT_TRUE(waitUntil([&] { return focusCanvas()->Children().Size() == 2; }));
    EXPECT_EQ(focusCanvas()->Children().at(0), outer);
    EXPECT_EQ(outer->parent(), focusCanvas());
    EXPECT_EQ(platform::Canvas::GetLeft(*outer), 70);
    EXPECT_EQ(platform::Canvas::GetTop(*outer), 20);
}

// The connect sequence is still finding the service when the page goes: it ends with the page,
// and nothing of it reaches the page that follows.
TEST_F(MainPageStatus, LeavingWhileConnectingEndsTheConnectionQuietly) {
    phone = std::make_unique<PhoneCamera>();
    discover();
    ASSERT_EQ(rows(), 1);
    clickRow(0);
    doubleTapList(rowCenter(0));
    ASSERT_EQ(status(), QStringLiteral("Connecting remote camera..."));

    QPointer<MainPage> left(page);
    ASSERT_TRUE(frame->Navigate(platform::pageTypeOf<MainPage>()));
    page = qobject_cast<MainPage*>(frame->Content());
    ASSERT_TRUE(waitUntil([&] { return left.isNull(); }));
    spinFor(500ms);
    if (phone->connection) {
        EXPECT_TRUE(peer().waitForClose());
    }
    EXPECT_EQ(status(), QStringLiteral("Not connected"));
    EXPECT_EQ(page->service()->DeviceStatus(), Status::None);
}
