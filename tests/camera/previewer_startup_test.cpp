/*
 * Follows the camera from opening to release: a normal start, a refused or broken one, a cleanup
 * in the middle of work, and a camera that fails while running. InitializeCameraAsync opens it and
 * starts the preview; CleanupCameraAsync ends recording and preview and drops the MediaCapture
 * object. A failure of the running camera arrives through MediaCapture_Failed, which posts work
 * that lowers the flags, sends the notice and then cleans up. The tests keep three outcomes apart:
 * an exception for the caller (failureOf), a message for the page (notices) and a status text
 * (texts). Faults are set through environment variables before the camera opens.
 */
#include "Mp4Probe.h"
#include "PreviewerFixture.h"
#include "support/HeldPool.h"

#include <QFileInfo>

namespace pivora::test {
namespace {

using Startup = PreviewerFixture;

TEST_F(Startup, StartsPreviewingIntoTheCaptureElement) {
    ASSERT_TRUE(start());
    EXPECT_NE(previewer->MediaCapture(), nullptr);
    EXPECT_EQ(element.source(), previewer->MediaCapture());
    // The first picture may arrive after the start has finished, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return !element.currentFrame().isNull(); }));
    EXPECT_FALSE(previewer->IsRecording());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(notices.empty());

    auto cleanup = previewer->CleanupCameraAsync();
    ASSERT_EQ(failureOf(cleanup), nullptr);
    EXPECT_FALSE(previewer->IsPreviewing());
    EXPECT_EQ(previewer->MediaCapture(), nullptr);
    EXPECT_EQ(element.source(), nullptr);
    // The last picture must go as well as the source, or the element would still show a camera
    // that is released.
    EXPECT_TRUE(element.currentFrame().isNull());
    EXPECT_TRUE(events.empty());

    // Released: a second cleanup has nothing left to fail on.
    auto again = previewer->CleanupCameraAsync();
    EXPECT_EQ(failureOf(again), nullptr);
}

TEST_F(Startup, DeniedAccessIsReportedAndReleasesTheCamera) {
    ScopedEnv denied("PIVORA_TEST_CAMERA_DENIED", QStringLiteral("1"));
    auto init = previewer->InitializeCameraAsync();
    // Denied access does not reach the caller as an exception: it becomes a notice, and the camera
    // is released before the task ends.
    EXPECT_EQ(failureOf(init), nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, QStringLiteral("The app was denied access to the camera"));
    EXPECT_EQ(notices[0].second, NotifyType::ErrorMessage);
    EXPECT_FALSE(previewer->IsPreviewing());
    EXPECT_EQ(previewer->MediaCapture(), nullptr);
    EXPECT_EQ(element.source(), nullptr);
    EXPECT_TRUE(events.empty());
}

TEST_F(Startup, OtherStartupFailuresReachTheCallerAndLeaveTheCameraStarting) {
    ScopedEnv broken("PIVORA_TEST_CAMERA_FORMATS", QStringLiteral("not a format"));
    auto init = previewer->InitializeCameraAsync();
    // Unlike denied access, this failure is passed on without a notice, so a caller must expect an
    // exception here and still run the cleanup.
    EXPECT_NE(failureOf(init), nullptr);
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(previewer->IsPreviewing());
    EXPECT_NE(previewer->MediaCapture(), nullptr); // released by the page's later cleanup
}

TEST_F(Startup, CleanupDuringRecordingFinishesTheFileSilently) {
    ASSERT_TRUE(startWithFormats());
    auto start = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(start));
    ASSERT_TRUE(previewer->IsRecording());
    const QStringList before = texts();
    spinFor(1500ms);

    // No stop is called first, so the cleanup has to end the recording itself and close its file.
    auto cleanup = previewer->CleanupCameraAsync();
    EXPECT_EQ(failureOf(cleanup), nullptr);
    EXPECT_FALSE(previewer->IsRecording());
    EXPECT_FALSE(previewer->IsPreviewing());
    EXPECT_EQ(previewer->MediaCapture(), nullptr);
    EXPECT_EQ(texts(), before); // no "Video saved to "

    const QStringList files = filesIn(tmp.filePath("Pictures"));
    ASSERT_EQ(files.size(), 1);
    const Mp4Probe probe = Mp4Probe::of(tmp.filePath("Pictures/" + files[0]));
    // An MP4 cannot normally be played until its index is written at the end of the recording, so
    // a good probe shows that the file was finished and not just dropped.
    EXPECT_TRUE(probe.ok) << probe.error.toStdString();
    // About 1.5 seconds were recorded; the lower bound leaves room for a slow start.
    EXPECT_GT(probe.lastPts, 0.8);
}

TEST_F(Startup, CleanupWhileARecordingStartWaitsReleasesTheCamera) {
    ASSERT_TRUE(startWithFormats());
    // The file is made on the pool: held there, the start still waits for it when the cleanup
    // runs, instead of having gone on to the camera.
    HeldPool files(QThreadPool::globalInstance());
    // Without the hold the start could reach the camera first, and the test would check another
    // order of events.
    ASSERT_TRUE(files.held());
    auto start = previewer->VideoRecorging();
    auto cleanup = previewer->CleanupCameraAsync();
    // This has to end while the pool is still held, so the cleanup must not wait for the pending
    // start.
    EXPECT_EQ(failureOf(cleanup), nullptr);
    EXPECT_EQ(previewer->MediaCapture(), nullptr);
    // Let go after the release, so the start resumes with its file but without a camera, which
    // gives the error text below.
    files.release();
    ASSERT_TRUE(runTask(start));
    EXPECT_EQ(texts(), QStringList({"Recording started.", "Error occurred, please try again."}));
    EXPECT_FALSE(previewer->IsRecording());
}

TEST_F(Startup, CaptureFailureDuringRecordingStopsEverythingAndKeepsTheVideo) {
    // The test camera runs at 30 frames a second: about three seconds, then it fails.
    ScopedEnv failing("PIVORA_TEST_CAMERA_FAIL_AFTER", QStringLiteral("90"));
    ASSERT_TRUE(startWithFormats());
    auto start = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(start));
    ASSERT_TRUE(previewer->IsRecording());
    const QStringList before = texts();

    ASSERT_TRUE(waitUntil([&] { return !notices.empty(); }, 15s));
    EXPECT_TRUE(notices[0].first.startsWith(QStringLiteral("Preview stopped: ")))
        << notices[0].first.toStdString();
    // The camera's own message has to follow the prefix.
    EXPECT_GT(notices[0].first.size(), QStringLiteral("Preview stopped: ").size());
    EXPECT_EQ(notices[0].second, NotifyType::ErrorMessage);
    // Both flags drop with the notice, before the cleanup gets to run.
    EXPECT_FALSE(previewer->IsRecording());
    EXPECT_FALSE(previewer->IsPreviewing());

    // The cleanup comes after the notice and takes time of its own, so the release is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return previewer->MediaCapture() == nullptr; }));
    EXPECT_EQ(element.source(), nullptr);
    EXPECT_EQ(texts(), before);
    EXPECT_EQ(notices.size(), 1u);

    const QStringList files = filesIn(tmp.filePath("Pictures"));
    ASSERT_EQ(files.size(), 1);
    const Mp4Probe probe = Mp4Probe::of(tmp.filePath("Pictures/" + files[0]));
    EXPECT_TRUE(probe.ok) << probe.error.toStdString();
    // No exact count: the camera's 90 frames include some from before the recording began.
    EXPECT_GT(probe.frames, 0);
}

TEST_F(Startup, AFailingNoticeDoesNotKeepTheFailedCameraOpen) {
    ScopedEnv failing("PIVORA_TEST_CAMERA_FAIL_AFTER", QStringLiteral("20"));
    bool noticed = false;
    // Replaces the notifier with one that throws after noting the call.
    CameraPageNotifier::setCurrent([&](const QString&, NotifyType) {
        noticed = true;
        throw std::runtime_error("the page is gone");
    });
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntil([&] { return noticed; }, 15s));
    // The exception must not cut the failure handling short, since the cleanup that releases the
    // camera comes after the notice.
    EXPECT_TRUE(waitUntil([&] { return previewer->MediaCapture() == nullptr; }));
    EXPECT_FALSE(previewer->IsPreviewing());
}

TEST_F(Startup, FailureReportedAfterThePreviewerIsGoneIsIgnored) {
    ScopedEnv failing("PIVORA_TEST_CAMERA_FAIL_AFTER", QStringLiteral("15"));
    ASSERT_TRUE(start());
    platform::MediaCaptureFailedEventArgs e;
    e.Message = QStringLiteral("late");
    // Called by hand so that the work is posted at a known moment, with no chance to run before
    // the reset. It is given a plain pointer, which no longer points to a live object afterwards,
    // so the posted work must find that out before using it.
    MediaCapturePreviewer::MediaCapture_Failed(previewer.get(), platform::CoreDispatcher::ui(), e);
    previewer.reset(); // the page was left before the posted work ran
    // Long enough for the camera's own failure too, which at 30 frames a second would come after
    // about half a second.
    spinFor(1500ms);
    EXPECT_TRUE(notices.empty());
}

} // namespace
} // namespace pivora::test
