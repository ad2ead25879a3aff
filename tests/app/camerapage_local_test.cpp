// The camera page's own photo and video buttons: they capture while no phone is connected and
// refuse with a one-button dialog while one is.
#include "CameraPageFixture.h"
#include "Mp4Probe.h"
#include "support/ShownDialog.h"

#include <QFileInfo>
#include <QMessageBox>

using namespace pivora;
using namespace pivora::test;

namespace {

using CameraPageLocal = CameraPageTest;

const QString kRefusal = QStringLiteral("Disconnect remote and try again.");

QString pathAfter(const QStringList& texts, const QString& prefix) {
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
        if (it->startsWith(prefix))
            return it->mid(prefix.size());
    return {};
}

TEST_F(CameraPageLocal, WithoutAPhoneThePhotoButtonSavesAJpeg) {
    showStarted();
    click("ButtonCamera2");
    ASSERT_TRUE(waitForStatusPrefix(QStringLiteral("Picture saved to ")));
    EXPECT_TRUE(shown().contains(QStringLiteral("Captuer started.")));
    const QString path = pathAfter(shown(), QStringLiteral("Picture saved to "));
    EXPECT_EQ(saved(".jpg"), QStringList{QFileInfo(path).fileName()});
    EXPECT_TRUE(decodedJpegFileSize(path).isValid());
    EXPECT_EQ(videoSymbol(), platform::Symbol::Video);
}

TEST_F(CameraPageLocal, WithoutAPhoneTheVideoButtonStartsAndStopsARecording) {
    showStarted();
    click("ButtonVideo2");
    ASSERT_TRUE(waitForStatus(QStringLiteral("Recording video...")));
    EXPECT_TRUE(waitUntil([&] { return videoSymbol() == platform::Symbol::Stop; }));
    spinFor(1500ms);
    click("ButtonVideo2");
    ASSERT_TRUE(waitForStatusPrefix(QStringLiteral("Video saved to ")));
    EXPECT_TRUE(waitUntil([&] { return videoSymbol() == platform::Symbol::Video; }));
    const QStringList texts = shown();
    EXPECT_LT(texts.indexOf(QStringLiteral("Recording started.")),
              texts.indexOf(QStringLiteral("Stopping recording.")));
    const QString path = pathAfter(texts, QStringLiteral("Video saved to "));
    const Mp4Probe probe = Mp4Probe::of(path);
    EXPECT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_GE(probe.lastPts, 1.2);
}

// Without a stream format there is no capture folder: both fail with the previewer's text, and
// the video icon stays as it was.
TEST_F(CameraPageLocal, FailedCapturesReportAndKeepTheVideoIcon) {
    env.set("PIVORA_TEST_CAMERA_FORMATS", "none");
    show();
    clock.advance(2s);
    ASSERT_TRUE(waitForStatus(kStarted));
    const QString error = QStringLiteral("Error occurred, please try again.");
    click("ButtonVideo2");
    ASSERT_TRUE(waitForStatus(error));
    EXPECT_EQ(videoSymbol(), platform::Symbol::Video);
    EXPECT_FALSE(page()->previewer()->IsRecording());
    const qsizetype before = shown().size();
    click("ButtonCamera2");
    ASSERT_TRUE(waitUntil([&] { return shown().mid(before).contains(error); }));
    EXPECT_TRUE(saved(".jpg").isEmpty());
}

// While a phone is connected both buttons refuse: a dialog with the one command "Close", closed
// by Escape or by that button. A recording started before the phone came cannot be stopped.
TEST_F(CameraPageLocal, WithAPhoneBothButtonsShowTheDialogAndCaptureNothing) {
    showStarted();
    click("ButtonVideo2");
    ASSERT_TRUE(waitForStatus(QStringLiteral("Recording video...")));
    connectPhone();
    ASSERT_TRUE(waitForFrames(1));

    struct Press {
        const char* button;
        bool escape;
    } presses[] = {{"ButtonCamera2", true}, {"ButtonVideo2", false}, {"ButtonVideo2", true}};
    for (const Press& press : presses) {
        SCOPED_TRACE(press.button);
        click(press.button);
        ASSERT_TRUE(waitUntil([] { return shownMessageBox() != nullptr; }));
        QMessageBox* box = shownMessageBox();
        EXPECT_EQ(box->text(), kRefusal);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text(), QStringLiteral("Close"));
        if (press.escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->buttons().front()->click();
        EXPECT_TRUE(waitUntil([] { return shownMessageBox() == nullptr; }));
    }
    EXPECT_TRUE(page()->previewer()->IsRecording());
    EXPECT_EQ(videoSymbol(), platform::Symbol::Stop);
    EXPECT_TRUE(saved(".jpg").isEmpty());
    EXPECT_FALSE(shown().contains(QStringLiteral("Captuer started.")));

    // The lost link reloads the page, which releases the camera: the recording is finished.
    QPointer<CameraModePage> first(page());
    phone->connection->close();
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }, 10s));
    const QStringList videos = saved(".mp4");
    ASSERT_EQ(videos.size(), 1);
    const Mp4Probe probe = Mp4Probe::of(QDir(pictures()).filePath(videos.front()));
    EXPECT_TRUE(probe.ok) << probe.error.toStdString();
}

} // namespace
