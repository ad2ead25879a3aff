// The camera page's frame: construction, the delayed camera start-up and its outcomes, a phone
// that connects too early, the reload after a lost link, leaving the page, and the status line.
#include "CameraPageFixture.h"
#include "app/MainPage.h"
#include "camera/CameraPageNotifier.h"
#include "platform/ui/ApplicationView.h"
#include "protocol/AppShared.h"
#include "support/ShownDialog.h"

#include <QAction>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace pivora;
using namespace pivora::test;

namespace {

using CameraPageStartup = CameraPageTest;

const QString kReady = QStringLiteral("Ready to be connected, listening...");
const QString kInitializing = QStringLiteral("Initializing camera");

TEST_F(CameraPageStartup, ServerFirstThenTheCameraTwoSecondsLater) {
    clock.stop();
    show();
    EXPECT_EQ(CameraModePage::Current, page());
    EXPECT_EQ(AppShared::CurrentAppMode, AppShared::AppMode::APPMODE_CAMERA);
    auto& view = platform::ApplicationView::GetForCurrentView();
    EXPECT_EQ(view.PreferredMinSize(), QSizeF(600, 680));
    EXPECT_EQ(view.TitleBar().BackgroundColor(), QColor(255, 255, 255, 255));
    EXPECT_FALSE(previewShown());

    ASSERT_TRUE(waitForStatus(kReady));
    clock.advance(1999ms);
    EXPECT_EQ(page()->previewer()->MediaCapture(), nullptr) << "the camera waits 2 s";
    EXPECT_FALSE(shown().contains(kInitializing));
    clock.advance(1ms);
    EXPECT_TRUE(shown().contains(kInitializing));
    clock.run();
    ASSERT_TRUE(waitForStatus(kStarted));
    EXPECT_EQ(shown(), (QStringList{kReady, kInitializing, kStarted}));
    EXPECT_TRUE(page()->previewer()->IsPreviewing());
    EXPECT_TRUE(previewShown());
    EXPECT_TRUE(waitUntil([&] { return page()->previewer()->captureFolder().has_value(); }))
        << "stream formats chosen";

    // The previewer's own texts reach the page through the notifier.
    CameraPageNotifier::NotifyUser(QStringLiteral("from the camera"),
                                   CameraPageNotifier::NotifyType::ErrorMessage);
    EXPECT_EQ(status(), QStringLiteral("from the camera"));
}

struct Outcome {
    const char* name;
    const char* setting;
    const char* value;
    QStringList lastTexts; // from "Initializing camera" on
    bool previewing;
    bool previewShown;
    bool formatsChosen;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.name;
}

class CameraPageStartupOutcome : public CameraPageTest,
                                 public ::testing::WithParamInterface<Outcome> {};

// Each outcome's texts end the start-up and stay; a phone that connects afterwards keeps its
// link and gets frames exactly when the camera previews.
TEST_P(CameraPageStartupOutcome, TextsPreviewAndFramesForAPhone) {
    const Outcome& o = GetParam();
    env.set(o.setting, o.value);
    show();
    clock.advance(2s);
    ASSERT_TRUE(waitForStatus(o.lastTexts.back(), 10s)) << shown().join('|').toStdString();
    spinFor(500ms);
    const QStringList texts = shown();
    const qsizetype from = texts.indexOf(kInitializing);
    ASSERT_GE(from, 0);
    EXPECT_EQ(texts.mid(from), o.lastTexts);
    EXPECT_EQ(page()->previewer()->IsPreviewing(), o.previewing);
    EXPECT_EQ(previewShown(), o.previewShown);
    EXPECT_EQ(waitUntil([&] { return page()->previewer()->captureFolder().has_value(); }, 1s),
              o.formatsChosen);

    connectPhone();
    if (o.previewing) {
        EXPECT_TRUE(waitForFrames(2));
        EXPECT_TRUE(waitForStatus(QStringLiteral("Connected to Phone")));
    } else {
        spinFor(1000ms);
        EXPECT_TRUE(framesReceived().empty());
        EXPECT_FALSE(shown().contains(QStringLiteral("Connected to Phone")));
        EXPECT_EQ(page()->server()->DeviceStatus(), Status::Connected) << "the link stays";
    }
}

INSTANTIATE_TEST_SUITE_P(
    , CameraPageStartupOutcome,
    ::testing::Values(
        Outcome{"Denied",
                "PIVORA_TEST_CAMERA_DENIED",
                "1",
                {kInitializing, QStringLiteral("The app was denied access to the camera"),
                 QStringLiteral("Can't start camera, please restart Camera Mode.")},
                false,
                false,
                false},
        Outcome{"NoMicrophone",
                "PIVORA_TEST_CAMERA_NO_MIC",
                "1",
                {kInitializing, QStringLiteral("No audio device available. Cannot capture.")},
                true,
                false,
                true},
        Outcome{"Failed",
                "PIVORA_TEST_CAMERA_FORMATS",
                "not-a-format",
                {kInitializing},
                false,
                false,
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// A phone that connects before the camera previews gets no frames for its whole link, and its
// connection text is not shown; its actions count once the camera runs.
TEST_F(CameraPageStartup, APhoneWithinTheFirstTwoSecondsGetsNoFrames) {
    clock.stop();
    show();
    connectPhone();
    auto actions = std::make_shared<std::atomic<int>>(0);
    page()->server()->ActionEvent.add(
        [actions](BluetoothServiceServer*, const BluetoothServiceActionArgs&) { ++*actions; });
    send(captureMode("video"));
    send(shutter());
    click("ButtonCamera2");
    click("ButtonVideo2");
    // The page has had both actions before its camera starts.
    ASSERT_TRUE(waitUntil([&] { return *actions >= 2; }));
    clock.advance(2s);
    clock.run();
    ASSERT_TRUE(waitForStatus(kStarted));
    EXPECT_EQ(shownMessageBox(), nullptr) << "no dialog before the preview";
    EXPECT_EQ(videoSymbol(), platform::Symbol::Video);
    EXPECT_EQ(page()->CameraMode(), BluetoothServiceEnum::CameraMode::PHOTO)
        << "a mode change before the preview is ignored";
    spinFor(1200ms);
    EXPECT_TRUE(framesReceived().empty());
    EXPECT_TRUE(saved(".mp4").isEmpty());
    EXPECT_TRUE(saved(".jpg").isEmpty());
    EXPECT_FALSE(shown().contains(QStringLiteral("Connected to Phone")));
    EXPECT_FALSE(shownStartingWith(QStringLiteral("Capture mode changed")).size());

    ASSERT_TRUE(waitUntil([&] { return page()->previewer()->captureFolder().has_value(); }));
    send(shutter());
    EXPECT_TRUE(phoneGot(QStringLiteral("Picture saved to ")));
    EXPECT_TRUE(framesReceived().empty());
}

// A lost link stops the frames, shows its text and, 250 ms later, puts a fresh page in place
// whose camera starts 2 s after that; the new page serves a phone again.
TEST_F(CameraPageStartup, ALostLinkReloadsThePage) {
    showStarted();
    QPointer<CameraModePage> first(page());
    connectPhone();
    ASSERT_TRUE(waitForFrames(2));

    clock.stop();
    phone->connection->close();
    ASSERT_TRUE(
        waitUntil([&] { return history.of(first).contains(QStringLiteral("Connection lost.")); }));
    clock.advance(249ms);
    EXPECT_EQ(page(), first.data()) << "the reload waits 250 ms";
    clock.advance(1ms);
    ASSERT_NE(page(), first.data());
    EXPECT_FALSE(first && first->previewer()->remoteFramesWanted());
    EXPECT_TRUE(history.of(first).contains(QStringLiteral("Connection lost.")));
    EXPECT_EQ(CameraModePage::Current, page());
    EXPECT_EQ(frame->navigations(), 2);
    EXPECT_TRUE(waitUntil([&] { return first.isNull(); })) << "the old page went, camera released";

    ASSERT_TRUE(waitForStatus(kReady));
    EXPECT_EQ(shown().first(), kReady) << "the new status line starts afresh";
    EXPECT_EQ(page()->CameraMode(), BluetoothServiceEnum::CameraMode::PHOTO);
    clock.advance(1999ms);
    EXPECT_FALSE(shown().contains(kInitializing)) << "the new page's camera waits 2 s";
    clock.advance(1ms);
    clock.run();
    ASSERT_TRUE(waitForStatus(kStarted, 5s));
    connectPhone(QStringLiteral("phone2"));
    EXPECT_TRUE(waitForFrames(2));
}

// Through the mode menu: the server closes before the camera cleanup starts, the remote page is
// shown at once, and the lost-link report that follows reaches the page left, which reloads
// nothing.
TEST_F(CameraPageStartup, LeavingThroughTheModeMenuClosesTheServerFirst) {
    showStarted();
    connectPhone();
    ASSERT_TRUE(waitForFrames(1));
    QPointer<CameraModePage> left(page());
    bool previewingAtDisconnect = false;
    left->server()->ServiceEvent.add([&](BluetoothServiceServer*, const auto& e) {
        if (e.Status == Status::None && e.Message == "Disconnected" && left)
            previewingAtDisconnect = left->previewer()->IsPreviewing();
    });

    child<QAction>("MenuCameraMode2")->trigger();
    EXPECT_EQ(page(), left.data()) << "the camera item does nothing on the camera page";
    EXPECT_EQ(frame->navigations(), 1);

    // Kept past its camera's release, to see what it does with the lost link.
    auto hold = left->holdWhileLeaving();
    child<QAction>("MenuRemoteMode2")->trigger();
    EXPECT_NE(qobject_cast<MainPage*>(frame->Content()), nullptr);
    EXPECT_TRUE(previewingAtDisconnect);
    EXPECT_TRUE(peer().waitForClose());
    EXPECT_TRUE(waitUntil([&] { return left->previewer()->MediaCapture() == nullptr; }));
    EXPECT_TRUE(
        waitUntil([&] { return history.of(left).contains(QStringLiteral("Connection lost.")); }));
    clock.advance(600ms); // past the left page's reload
    EXPECT_NE(qobject_cast<MainPage*>(frame->Content()), nullptr) << "no reload after leaving";
    EXPECT_EQ(frame->navigations(), 2);
    hold = {};
    EXPECT_TRUE(waitUntil([&] { return left.isNull(); }));

    // And back: a new camera page each time.
    child<QAction>("MenuCameraMode", frame->Content())->trigger();
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(frame->navigations(), 3);
    clock.advance(2s);
    EXPECT_TRUE(waitForStatus(kStarted, 5s));
}

TEST_F(CameraPageStartup, APageLeftWithinTwoSecondsNeverOpensTheCamera) {
    show();
    QPointer<CameraModePage> left(page());
    // Kept alive past its start time, to see what it does then.
    auto hold = left->holdWhileLeaving();
    child<QAction>("MenuRemoteMode2")->trigger();
    clock.advance(2600ms);
    ASSERT_FALSE(left.isNull());
    EXPECT_EQ(left->previewer()->MediaCapture(), nullptr);
    EXPECT_FALSE(history.all().contains(kInitializing));
}

// The app's end deletes the page at once, from a UI thread that may not have turned its loop
// since the phone went: the server's thread, waiting for the UI thread to reload the page, stops
// waiting, so the page's end, which waits for that thread, goes through.
TEST_F(CameraPageStartup, TheAppsEndIsNotHeldByALostLinkWaitingForTheUiThread) {
    showStarted();
    connectPhone();
    ASSERT_TRUE(waitForFrames(1));
    QPointer<CameraModePage> ended(page());
    std::promise<void> done;
    std::thread watchdog([finished = done.get_future()] {
        if (finished.wait_for(10s) == std::future_status::timeout) {
            std::fputs("the page's end still waits for the server's thread\n", stderr);
            std::abort();
        }
    });
    phone->connection->close();
    // Time for the server's thread to see the lost link and wait for this thread; on a busy
    // machine it may not get there, and the test then passes without showing anything.
    QThread::msleep(qint64(test::scaledDeadline(1000ms).count()));
    platform::Window::Current().deleteContent();
    frame = nullptr;
    done.set_value();
    watchdog.join();
    EXPECT_TRUE(ended.isNull());
}

TEST_F(CameraPageStartup, NotifyUserWritesAtOnceOnTheUiThreadAndPostsFromOthers) {
    show();
    page()->NotifyUser(QStringLiteral("here"), CameraModePage::NotifyType::StatusMessage);
    EXPECT_EQ(status(), QStringLiteral("here"));
    std::thread other([p = page()] {
        p->NotifyUser(QStringLiteral("there"), CameraModePage::NotifyType::ErrorMessage);
    });
    other.join();
    EXPECT_EQ(status(), QStringLiteral("here"));
    EXPECT_TRUE(waitUntil([&] { return status() == QStringLiteral("there"); }));
}

} // namespace
