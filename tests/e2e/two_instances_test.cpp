// The whole system as a user meets it: a camera instance (the camera page, in a process of its
// own, on the test camera) and the remote page in this process, over the loopback link, with
// nothing mocked; the real-stack tier runs it over BlueZ as well.
#include "Mp4Probe.h"
#include "app/MainPage.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Image.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Window.h"
#include "protocol/AppShared.h"
#include "support/AppSharedGuard.h"
#include "support/JpegSize.h"
#include "support/QtTestSupport.h"
#include "support/TestClock.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

using namespace pivora;
using namespace pivora::test;

namespace {

// The camera instance: its own runtime folder and Pictures folder, the shared loopback folder.
class CameraInstance {
public:
    CameraInstance(const QString& loopback, const QString& pictures) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("PIVORA_LOOPBACK_DIR", loopback);
        env.insert("PIVORA_LOOPBACK_ID", "cam");
        env.insert("PIVORA_LOOPBACK_NAME", "Camera PC");
        env.insert("PIVORA_CAMERA", "test");
        env.insert("PIVORA_PICTURES_DIR", pictures);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Over BlueZ (the real-stack tier) the camera instance serves on a controller of its own.
        const QString adapter = qEnvironmentVariable("PIVORA_E2E_CAMERA_ADAPTER");
        if (!adapter.isEmpty())
            env.insert("PIVORA_BLUEZ_ADAPTER", adapter);
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
        process.start(PIVORA_CAMERA_HOST, {});
        EXPECT_TRUE(process.waitForStarted());
    }
    ~CameraInstance() {
        process.kill();
        process.waitForFinished();
    }
    // Only what was printed from `from` on counts.
    bool waitForStatus(const QByteArray& text, std::chrono::milliseconds deadline = 20s,
                       qsizetype from = 0) {
        return waitUntil([&] { return output.indexOf("status: " + text, from) >= 0; }, deadline);
    }
    int pages() const { return int(output.count("page\n")); }

    QTemporaryDir runtime;
    QProcess process;
    QByteArray output;
};

class TwoInstances : public ::testing::Test {
protected:
    // This process's timers (the remote page's restores) count on it; the camera's run on its own.
    TestClock clock;
    AppSharedGuard shared;
    QTemporaryDir dir;
    // Built from `dir` in its initializer, so `dir` has to stay declared above both paths.
    QString loopback = dir.filePath("loopback");
    QString pictures = dir.filePath("Pictures");
    std::unique_ptr<CameraInstance> camera;
    platform::Frame* frame = nullptr;
    MainPage* page = nullptr;

    void SetUp() override {
        QDir().mkpath(pictures);
        // Set before the page is made in this process. Both sides get the same folder, which is
        // where they find each other, but different ids.
        qputenv("PIVORA_LOOPBACK_DIR", loopback.toLocal8Bit());
        qputenv("PIVORA_LOOPBACK_ID", "remote");
        camera = std::make_unique<CameraInstance>(loopback, pictures);
        // The remote page is opened after the camera reports that it is ready, so a later failure
        // to connect is not just a slow start. A failed ASSERT here skips the test body, but
        // TearDown still runs.
        ASSERT_TRUE(camera->waitForStatus("Camera started. Connect camera by using android app."))
            << camera->output.constData();
        frame = new platform::Frame();
        platform::Window::Current().setContent(frame);
        platform::Window::Current().Activate();
        frame->Navigate(platform::pageTypeOf<MainPage>());
        page = qobject_cast<MainPage*>(frame->Content());
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        // The window is shared by the tests of this process, so its content has to go before the
        // next SetUp. The page goes first, while the camera it may be linked to still runs.
        platform::Window::Current().deleteContent();
        camera.reset();
    }

    // Looks the control up by object name under the page. The default type lets buttons of
    // different classes be clicked through their common base; other controls need their type
    // spelled out.
    template <typename T = QAbstractButton> T* control(const char* name) {
        auto* found = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString status() { return control<QLabel>("TextBlockStatus")->text(); }

    void connectToCamera() {
        control("AppBarButtonConnect")->click();
        auto* list = control<platform::ListView>("ListViewDevices");
        // The list fills as devices are found, so model and rows are read afresh on each poll. The
        // matching row is selected inside the condition, because the double click below takes its
        // position from the current index.
        ASSERT_TRUE(waitUntil([&] {
            auto* model = list->model();
            for (int row = 0; model && row < model->rowCount(); ++row) {
                if (model->index(row, 0).data().toString() == "Camera PC") {
                    list->setCurrentIndex(model->index(row, 0));
                    return true;
                }
            }
            return false;
        })) << "the camera instance is not listed";
        // Item views receive their mouse events on the viewport, and visualRect() is in viewport
        // coordinates, so the click has to go there.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                           list->visualRect(list->currentIndex()).center());
        ASSERT_TRUE(waitUntil([&] { return page->service()->IsConnected(); }, 20s));
        EXPECT_EQ(status(), "Connected to: Camera PC");
    }
    // The width comes from the static PreviewWidth, which holds the size announced for received
    // frames. The second half makes sure a decoded picture is on the page and not just an
    // announced size.
    bool waitForFrameOfWidth(int width) {
        return waitUntil(
            [&] {
                auto source = control<platform::Image>("ImagePreview")->Source();
                return PreviewImageData::PreviewWidth == width && source &&
                       !source->image().isNull();
            },
            20s);
    }
    // The names come back without their folder, so callers join them to `pictures` before opening
    // a file.
    QStringList savedFiles(const QString& suffix) {
        return QDir(pictures).entryList({"*" + suffix}, QDir::Files);
    }
};

} // namespace

TEST_F(TwoInstances, FramesAtTheAskedSizePhotosVideosAndCommandsReachTheCamera) {
    connectToCamera();
    ASSERT_TRUE(waitForFrameOfWidth(480)) << "no frame at the default width";
    control<QRadioButton>("RadioLow")->click();
    ASSERT_TRUE(waitForFrameOfWidth(320)) << "the preview size did not reach the camera";

    control("ButtonCamera")->click();
    control("ButtonStart")->click();
    EXPECT_EQ(status(), "Taking photo...");
    ASSERT_TRUE(waitUntil([&] { return !savedFiles(".jpg").isEmpty(); }, 20s));
    QSize photo;
    ASSERT_TRUE(waitUntil(
        [&] {
            photo = decodedJpegFileSize(QDir(pictures).filePath(savedFiles(".jpg").first()));
            return photo.isValid();
        },
        10s))
        << "the photo does not decode";
    EXPECT_GT(photo.width(), 0);

    control("ButtonVideo")->click();
    control("ButtonStart")->click();
    EXPECT_TRUE(AppShared::VideoRecording);
    ASSERT_TRUE(waitUntil([&] { return !savedFiles(".mp4").isEmpty(); }, 20s));
    // The camera's texts while recording (its start, then the elapsed time every second) stay on
    // the status line: once the restores of the events before the recording have run, nothing
    // restores it while the video runs.
    ASSERT_TRUE(waitUntil([&] { return status().startsWith("Recording"); }, 10s))
        << status().toStdString();
    clock.advance(2500ms); // every restore of an event before the recording has run
    const QString before = status();
    ASSERT_TRUE(waitUntil([&] { return status() != before; }, 5s)) << "no text while recording";
    bool restored = false;
    waitUntil(
        [&] {
            restored = restored || status() == "Connected to Camera PC";
            return false;
        },
        3s);
    EXPECT_FALSE(restored) << "the status line was restored while a video was recorded";
    EXPECT_FALSE(status().isEmpty());
    // The stop's restore is due 2 s after the press: a camera that takes about that long to
    // save has its text and that restore reach a busy UI thread together, and the text is gone
    // before it can be seen. Held here, it comes when the clock is moved.
    clock.stop();
    control("ButtonStart")->click();
    EXPECT_FALSE(AppShared::VideoRecording);
    ASSERT_TRUE(waitUntil([&] { return status().startsWith("Video saved to "); }, 10s))
        << status().toStdString();
    clock.advance(2s);
    EXPECT_EQ(status(), "Connected to Camera PC");
    clock.run();
    const QString video = QDir(pictures).filePath(savedFiles(".mp4").first());
    ASSERT_TRUE(camera->waitForStatus("Video saved to ", 20s) ||
                waitUntil([&] { return camera->output.contains("Video saved"); }, 5s))
        << camera->output.constData();
    const Mp4Probe probe = Mp4Probe::of(video);
    EXPECT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_GT(probe.frames, 20);

    // Torch, rotate and a tap: the link stays up and quiet (no endless "BAD"/"OK" exchange).
    control("ButtonFlash")->click();
    control("ButtonRotate")->click();
    QTest::mouseClick(control<platform::Image>("ImagePreview"), Qt::LeftButton, {},
                      QPoint(100, 50));
    spinFor(1s);
    EXPECT_TRUE(page->service()->IsConnected());
    EXPECT_TRUE(waitForFrameOfWidth(320)) << "frames stopped after the commands";
}

TEST_F(TwoInstances, AKilledCameraIsALostLinkAndTheDisconnectButtonReloadsTheCameraPage) {
    connectToCamera();
    ASSERT_TRUE(waitForFrameOfWidth(480));
    control("AppBarButtonDisconnect")->click();
    ASSERT_TRUE(waitUntil([&] { return camera->pages() >= 2; }, 10s))
        << "the camera page did not reload:\n"
        << camera->output.constData();
    const qsizetype reloaded = camera->output.lastIndexOf("page\n");
    ASSERT_TRUE(camera->waitForStatus("Camera started. Connect camera by using android app.", 20s,
                                      reloaded));
    connectToCamera(); // the reloaded page accepts the next connection
    ASSERT_TRUE(waitForFrameOfWidth(480));

    QStringList shown; // the texts of the link events, each written to the status line
    page->service()->ServiceEvent.add([&](BluetoothService*, const BluetoothServiceEventArgs& e) {
        shown << QString::fromStdString(e.Message);
    });
    ::kill(camera->process.processId(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return shown.contains("Connection lost."); }, 10s));
    EXPECT_FALSE(page->service()->IsConnected());
    clock.advance(2s);
    EXPECT_EQ(status(), "Not connected");
}
