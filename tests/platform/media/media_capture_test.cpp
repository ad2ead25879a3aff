// The capture on the test camera with real pipelines: opening, the live preview in a widget,
// offered and chosen formats, frame grabs, refused access, a camera that sends nothing and one
// that fails.
#include "SinkProbe.h"
#include "platform/imaging/ImagingPool.h"
#include "platform/media/CameraSourceTest.h"
#include "platform/media/CaptureElement.h"
#include "platform/media/MediaCapture.h"
#include "platform/media/MediaCaptureGst.h"
#include "support/ManualClock.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestClock.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <utility>

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using test::drive;
using test::ScopedEnv;
using test::waitUntil;

// Writes a format in the same notation as the settings, so expected values can be compared as
// text.
QString text(const MediaEncodingProperties& f) {
    return QStringLiteral("%1x%2@%3/%4:%5")
        .arg(f.Width)
        .arg(f.Height)
        .arg(f.FrameRateNumerator)
        .arg(f.FrameRateDenominator)
        .arg(f.Subtype);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A capture that
// failed to open is therefore still returned, and the test goes on with it.
std::unique_ptr<MediaCapture> openCapture() {
    auto capture = MediaCapture::create();
    auto opened = drive(capture->InitializeAsync());
    EXPECT_FALSE(opened.error) << opened.message();
    return capture;
}

TEST(MediaCapture, OpensPreviewsIntoTheWidgetAndCloses) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    auto capture = openCapture();
    EXPECT_EQ(capture->VideoDeviceId(), QStringLiteral("test:camera"));
    EXPECT_FALSE(capture->AudioDeviceId().isEmpty());

    CaptureElement element;
    element.resize(160, 120);
    element.show();
    element.setSource(capture.get());
    EXPECT_EQ(element.source(), capture.get());
    EXPECT_TRUE(element.currentFrame().isNull());

    auto started = drive(capture->StartPreviewAsync());
    ASSERT_FALSE(started.error) << started.message();
    ASSERT_TRUE(waitUntil([&] { return !element.currentFrame().isNull(); }));
    // Scaled to the widget before its conversion, so it is drawn as it comes.
    EXPECT_EQ(element.currentFrame().size(), QSize(160, 120));
    // Frames keep coming: the widget is fed, not handed one picture.
    const qint64 first = element.currentFrame().cacheKey();
    EXPECT_TRUE(waitUntil([&] { return element.currentFrame().cacheKey() != first; }));
    element.grab(); // paints without trouble

    auto stopped = drive(capture->StopPreviewAsync());
    EXPECT_FALSE(stopped.error) << stopped.message();
    auto grab = drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, 320, 240));
    EXPECT_TRUE(grab.threw<MediaCaptureError>()) << "no frame without a preview";
    started = drive(capture->StartPreviewAsync());
    ASSERT_FALSE(started.error) << started.message();

    capture->Close();
    EXPECT_TRUE(element.currentFrame().isNull()) << "a closed camera shows nothing";
    capture->Close(); // twice is harmless
    EXPECT_TRUE(drive(capture->StartPreviewAsync()).threw<MediaCaptureError>());
    EXPECT_TRUE(drive(capture->InitializeAsync()).threw<MediaCaptureError>());

    element.setSource(nullptr);
    EXPECT_EQ(element.source(), nullptr);
}

// The preview is scaled for the largest widget shown and drawn pixel for pixel; hidden widgets
// cost nothing, and grabs still get the camera's frames meanwhile.
TEST(MediaCapture, PreviewFramesFollowTheShownWidgets) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    auto capture = openCapture();
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    const auto frameOf = [](const CaptureElement& e) {
        return e.currentFrame().size();
    };
    CaptureElement small;
    small.resize(200, 100);
    small.show();
    small.setSource(capture.get());
    EXPECT_TRUE(waitUntil([&] { return frameOf(small) == QSize(133, 100); }));

    // Drawn as it came: the picture, centred between the bars, is the frame's own pixels.
    const QImage frame = small.currentFrame().convertToFormat(QImage::Format_RGB32);
    const QImage shot = small.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.copy(QRect(QPoint((200 - 133) / 2, 0), frame.size())), frame);

    CaptureElement large;
    large.resize(400, 300);
    large.show();
    large.setSource(capture.get());
    EXPECT_TRUE(waitUntil([&] { return frameOf(small) == QSize(400, 300); }));
    small.grab(); // a larger frame is scaled down to fit
    large.hide();
    EXPECT_TRUE(waitUntil([&] { return frameOf(small) == QSize(133, 100); }));
    small.resize(160, 120);
    EXPECT_TRUE(waitUntil([&] { return frameOf(small) == QSize(160, 120); }));

    small.hide();
    test::spinFor(std::chrono::milliseconds(100));
    const qint64 hidden = small.currentFrame().cacheKey();
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(small.currentFrame().cacheKey(), hidden) << "no frames for a hidden widget";
    SoftwareBitmap grabbed;
    ASSERT_FALSE(
        drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, 320, 240), grabbed).error);
    EXPECT_EQ(grabbed.PixelWidth(), 320);
    small.show();
    EXPECT_TRUE(waitUntil([&] { return small.currentFrame().cacheKey() != hidden; }));
    capture->Close();
}

// A new frame repaints the picture alone: what lies beneath the widget (the page's panel, its
// placeholder) is not painted again thirty times a second.
TEST(MediaCapture, FramesRepaintThePictureAloneNotThePageBeneath) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    struct Counting : QWidget {
        using QWidget::QWidget;
        int paints = 0;
        void paintEvent(QPaintEvent*) override { ++paints; }
    };
    Counting page;
    page.resize(400, 300);
    auto* beneath = new Counting(&page);
    beneath->setGeometry(page.rect());
    auto* element = new CaptureElement(&page);
    element->setGeometry(page.rect());
    page.show();
    auto capture = openCapture();
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    element->setSource(capture.get());
    ASSERT_TRUE(waitUntil([&] { return !element->currentFrame().isNull(); }));
    test::spinFor(std::chrono::milliseconds(100));
    page.paints = beneath->paints = 0;
    const qint64 first = element->currentFrame().cacheKey();
    ASSERT_TRUE(waitUntil([&] { return element->currentFrame().cacheKey() != first; }));
    test::spinFor(std::chrono::milliseconds(300)); // about nine frames
    EXPECT_EQ(page.paints + beneath->paints, 0);
    element->setSource(nullptr);
    capture->Close();
}

TEST(MediaCapture, WidgetLetGoOfItsSourceShowsNothing) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    auto capture = openCapture();
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    CaptureElement element;
    element.show();
    element.setSource(capture.get());
    ASSERT_TRUE(waitUntil([&] { return !element.currentFrame().isNull(); }));
    element.setSource(nullptr);
    EXPECT_TRUE(element.currentFrame().isNull());
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(element.currentFrame().isNull()) << "a detached widget gets no more frames";

    // A widget that goes first leaves the capture running without it.
    {
        CaptureElement shortLived;
        shortLived.show();
        shortLived.setSource(capture.get());
        ASSERT_TRUE(waitUntil([&] { return !shortLived.currentFrame().isNull(); }));
    }
    test::spinFor(std::chrono::milliseconds(100));
    SoftwareBitmap frame;
    EXPECT_FALSE(
        drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, 320, 240), frame).error);
}

// With no widget attached nothing is converted for the preview, yet a grab gets the camera's
// newest frame, not one from before, and a widget attached later is fed again.
TEST(MediaCapture, AfterAWhileUnwatchedFramesAreFreshForWhoeverWantsThem) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    auto capture = openCapture();
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    SoftwareBitmap before;
    SoftwareBitmap after;
    ASSERT_FALSE(
        drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, 320, 240), before).error);
    test::spinFor(std::chrono::milliseconds(300));
    ASSERT_FALSE(
        drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, 320, 240), after).error);
    EXPECT_EQ(after.PixelWidth(), 320);
    EXPECT_NE(after.image(), before.image()) << "the picture moves; an old frame would not";

    CaptureElement element;
    element.show();
    element.setSource(capture.get());
    ASSERT_TRUE(waitUntil([&] { return !element.currentFrame().isNull(); }));
    const qint64 first = element.currentFrame().cacheKey();
    EXPECT_TRUE(waitUntil([&] { return element.currentFrame().cacheKey() != first; }));
    capture->Close();
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// glibc keeps a freed frame in the arena of the thread that allocated it (every thread but the
// main one in its own 64 MiB aligned heap), so each thread that ever made a frame holds frames'
// worth of memory for good. However many threads the global pool has, frames must come from the
// imaging pool's few.
TEST(MediaCapture, GrabbedFramesComeFromTheImagingPoolsArenasAlone) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "1280x720@30/1:YUY2"}};
    QThreadPool* const imaging = imagingPool(); // and its allocator settings, as the app has them
    QThreadPool* const global = QThreadPool::globalInstance();
    const int savedMax = global->maxThreadCount();
    constexpr int kIdle = 12;
    global->setMaxThreadCount(std::max(savedMax, kIdle));
    // A dozen idle threads in the global pool, which hands work round them in turn.
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < kIdle; ++i)
        global->start([&] {
            started.release();
            release.acquire();
        });
    started.acquire(kIdle);
    release.release(kIdle);
    ASSERT_TRUE(waitUntil([&] { return global->activeThreadCount() == 0; }));

    auto capture = openCapture();
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    std::set<quintptr> heaps;
    SoftwareBitmap kept; // the last frame lives on until the next, as the camera page keeps it
    for (int i = 0; i < 4 * kIdle; ++i) {
        SoftwareBitmap frame;
        ASSERT_FALSE(
            drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Rgba8, 1280, 720), frame).error);
        heaps.insert(quintptr(std::as_const(frame).data()) & ~quintptr(64 * 1024 * 1024 - 1));
        kept = frame;
    }
    capture->Close();
    global->setMaxThreadCount(savedMax);
    EXPECT_LE(heaps.size(), size_t(imaging->maxThreadCount()) + 1)
        << "frames came from " << heaps.size() << " arenas";
}
#endif

TEST(MediaCapture, ListsFormatsInTheOrderOffered) {
    // Recording and preview have a setting each here. Where only the first is set, as in the other
    // tests, the preview offers that list too. The rate of 30/0 cannot be delivered but is still
    // listed, since listing does not filter.
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "640x480@30/1:YUY2,1280x720@15/1:NV12,"
                                                 "1280x720@30/1:MJPG,320x240@30/0:YUY2"},
                  {"PIVORA_TEST_CAMERA_PREVIEW_FORMATS", "640x360@30/1:YUY2,640x480@30/1:YUY2"}};
    auto capture = openCapture();
    std::vector<QString> record;
    for (const auto& f : capture->GetAvailableMediaStreamProperties(MediaStreamType::VideoRecord))
        record.push_back(text(f));
    EXPECT_EQ(record, (std::vector<QString>{"640x480@30/1:YUY2", "1280x720@15/1:NV12",
                                            "1280x720@30/1:MJPG", "320x240@30/0:YUY2"}));
    std::vector<QString> preview;
    for (const auto& f : capture->GetAvailableMediaStreamProperties(MediaStreamType::VideoPreview))
        preview.push_back(text(f));
    EXPECT_EQ(preview, (std::vector<QString>{"640x360@30/1:YUY2", "640x480@30/1:YUY2"}));
    // The preview starts in the first format it offers.
    EXPECT_EQ(text(capture->GetMediaStreamProperties(MediaStreamType::VideoPreview)),
              QStringLiteral("640x360@30/1:YUY2"));
    const auto photo = capture->GetAvailableMediaStreamProperties(MediaStreamType::Photo);
    // Guards the access to the first element below.
    ASSERT_FALSE(photo.empty());
    EXPECT_EQ(photo[0].kind, MediaEncodingProperties::Kind::Image);
}

TEST(MediaCapture, ACameraMayOfferNoFormatAtAll) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "none"}};
    auto capture = openCapture();
    EXPECT_TRUE(capture->GetAvailableMediaStreamProperties(MediaStreamType::VideoRecord).empty());
    EXPECT_TRUE(capture->GetAvailableMediaStreamProperties(MediaStreamType::VideoPreview).empty());
    // An empty list of offers does not stop the preview: it runs in a format of its own choosing,
    // and the test asks for that size instead of assuming one.
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    const auto current = capture->GetMediaStreamProperties(MediaStreamType::VideoPreview);
    SoftwareBitmap frame;
    EXPECT_FALSE(drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, int(current.Width),
                                                     int(current.Height)),
                       frame)
                     .error);
    EXPECT_EQ(frame.PixelWidth(), int(current.Width));
}

TEST(MediaCapture, AMalformedFormatSettingFailsTheStart) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "1280 by 720"}};
    auto capture = MediaCapture::create();
    auto opened = drive(capture->InitializeAsync());
    EXPECT_TRUE(opened.threw<MediaCaptureError>());
    // The message has to name the setting, so that whoever mistyped it can find it.
    EXPECT_NE(opened.message().find("PIVORA_TEST_CAMERA_FORMATS"), std::string::npos);
}

// Colour of the second bar of the test picture (75% yellow), in the bitmap's own byte order.
void expectYellowBar(const SoftwareBitmap& bitmap) {
    // For a width of 320 this gives 68. Each bar is about 45.7 pixels wide, so the second runs
    // from about 46 to 91 and its middle is near 68.
    const int x = bitmap.PixelWidth() * 3 / 14; // middle of the second of seven bars
    // Row 10, with four bytes to a pixel. The row offset uses the stride because rows may be
    // padded beyond their pixels.
    const uchar* p = bitmap.data() + 10 * bitmap.stride() + x * 4;
    const bool rgba = bitmap.pixelFormat() == BitmapPixelFormat::Rgba8;
    // Only red and blue change places between the two layouts; green is the second byte in both
    // and alpha the fourth.
    const int r = rgba ? p[0] : p[2];
    const int g = p[1];
    const int b = rgba ? p[2] : p[0];
    // 75% yellow is about 191, 191, 0. The wide limits leave room for rounding in the colour
    // conversion and for JPEG loss, yet swapped red and blue would still fail.
    EXPECT_GT(r, 150);
    EXPECT_GT(g, 150);
    EXPECT_LT(b, 40);
    EXPECT_EQ(p[3], 255);
}

TEST(MediaCapture, SetFormatRestartsThePreviewAndGrabsAtThatSize) {
    ScopedEnv env{
        {"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2,640x360@30/1:NV12,480x270@15/1:MJPG"}};
    auto capture = openCapture();
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    const auto offered = capture->GetAvailableMediaStreamProperties(MediaStreamType::VideoPreview);
    ASSERT_EQ(offered.size(), 3u);

    // The preview has already started in the first format, so the loop moves on to the other two.
    // Between them they cover planar NV12 and compressed MJPG, each with its own path to RGB.
    for (const auto& format : {offered[1], offered[2]}) {
        SCOPED_TRACE(text(format).toStdString());
        // As the previewer does it: stop, set, start.
        ASSERT_FALSE(drive(capture->StopPreviewAsync()).error);
        auto set =
            drive(capture->SetMediaStreamPropertiesAsync(MediaStreamType::VideoPreview, format));
        ASSERT_FALSE(set.error) << set.message();
        ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
        // Read back after the restart, to show that the new format outlasts it.
        const auto now = capture->GetMediaStreamProperties(MediaStreamType::VideoPreview);
        EXPECT_EQ(text(now), text(format));

        for (BitmapPixelFormat pixel : {BitmapPixelFormat::Rgba8, BitmapPixelFormat::Bgra8}) {
            SoftwareBitmap frame;
            auto grabbed =
                drive(capture->GetPreviewFrameAsync(pixel, int(now.Width), int(now.Height)), frame);
            ASSERT_FALSE(grabbed.error) << grabbed.message();
            EXPECT_EQ(frame.PixelWidth(), int(format.Width));
            EXPECT_EQ(frame.PixelHeight(), int(format.Height));
            EXPECT_EQ(frame.pixelFormat(), pixel);
            expectYellowBar(frame);
        }
    }

    // While it runs, a set stops and restarts the preview by itself.
    auto set =
        drive(capture->SetMediaStreamPropertiesAsync(MediaStreamType::VideoPreview, offered[0]));
    ASSERT_FALSE(set.error) << set.message();
    SoftwareBitmap frame;
    // A grab throws when no preview runs, so its success shows that the preview was started again
    // as well as the format changed.
    ASSERT_FALSE(
        drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, 320, 240), frame).error);
    EXPECT_EQ(frame.PixelWidth(), 320);
}

TEST(MediaCapture, RefusesFormatsTheStreamDoesNotOffer) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2,320x0@30/1:YUY2"}};
    auto capture = openCapture();
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    // Well formed, but not among the formats offered, which is enough for it to be refused.
    MediaEncodingProperties other{
        MediaEncodingProperties::Kind::Video, 800, 600, 30, 1, QStringLiteral("YUY2")};
    auto outcome =
        drive(capture->SetMediaStreamPropertiesAsync(MediaStreamType::VideoPreview, other));
    EXPECT_TRUE(outcome.threw<MediaCaptureError>());
    // Offered, but no camera can deliver a picture 0 pixels high.
    const auto zeroHigh =
        capture->GetAvailableMediaStreamProperties(MediaStreamType::VideoPreview)[1];
    outcome =
        drive(capture->SetMediaStreamPropertiesAsync(MediaStreamType::VideoPreview, zeroHigh));
    EXPECT_TRUE(outcome.threw<MediaCaptureError>());
    // The preview runs on in its format.
    SoftwareBitmap frame;
    // Grabs at the size the preview started with, so neither refusal may have stopped it or
    // changed its format.
    EXPECT_FALSE(
        drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Rgba8, 320, 240), frame).error);
}

TEST(MediaCapture, DeniedAccessFailsTheStartAsDenied) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_DENIED", "1"}};
    auto capture = MediaCapture::create();
    auto outcome = drive(capture->InitializeAsync());
    // Denial has an error type of its own, so a caller can tell it from a camera that is missing
    // or broken.
    EXPECT_TRUE(outcome.threw<MediaAccessDeniedError>()) << outcome.message();
    // A capture that never opened cannot start a preview, and closing it afterwards must still
    // work.
    EXPECT_TRUE(drive(capture->StartPreviewAsync()).threw<MediaCaptureError>());
    capture->Close();
}

// The camera opens and its pictures never reach the capture: the start waits for the first up to
// its bound and fails there, and the camera starts again once it sends.
TEST(MediaCapture, ACameraThatSendsNothingFailsTheStartAtItsBound) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    test::SilentCamera camera(true);
    test::ManualClock clock;
    auto capture = openCapture();
    auto out = std::make_shared<test::Outcome<void>>();
    auto starting = test::captureInto(capture->StartPreviewAsync(), out.get());
    clock.advance(MediaCaptureGst::kStartTimeout - 1ms);
    test::TestClock::settle();
    EXPECT_FALSE(out->done);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    EXPECT_TRUE(out->threw<MediaCaptureError>());
    EXPECT_EQ(out->message(), "The camera sent no picture.");

    camera.setSilent(false);
    EXPECT_FALSE(drive(capture->StartPreviewAsync()).error);
}

TEST(MediaCapture, NoMicrophoneMeansNoAudioDevice) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_NO_MIC", "1"}};
    // A missing microphone is no error: openCapture() expects the opening to succeed, and only the
    // audio id stays empty.
    auto capture = openCapture();
    EXPECT_TRUE(capture->AudioDeviceId().isEmpty());
    EXPECT_FALSE(capture->VideoDeviceId().isEmpty());
}

TEST(MediaCapture, FailureAfterFramesIsRaisedOffTheUiThread) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"},
                  {"PIVORA_TEST_CAMERA_FAIL_AFTER", "20"}};
    auto capture = openCapture();
    std::mutex mutex;
    QString message;
    bool onUiThread = true;
    std::atomic<int> calls{0};
    MediaCapture* sender = nullptr;
    QObject::connect(capture.get(), &MediaCapture::Failed,
                     [&](MediaCapture& s, const MediaCaptureFailedEventArgs& e) {
                         std::lock_guard lock(mutex);
                         message = e.Message;
                         sender = &s;
                         onUiThread = QThread::currentThread() == qApp->thread();
                         ++calls;
                     });
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 0; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(message, CameraSourceTest::failureMessage(20));
        EXPECT_FALSE(onUiThread);
        EXPECT_EQ(sender, capture.get());
    }
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.load(), 1) << "one failure, one event";
    EXPECT_TRUE(drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, 320, 240))
                    .threw<MediaCaptureError>());
    capture->Close();
}

TEST(MediaCapture, ClosingWhileAFailureIsOnItsWayIsSafe) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"},
                  {"PIVORA_TEST_CAMERA_FAIL_AFTER", "1"}};
    std::atomic<int> calls{0};
    {
        auto capture = openCapture();
        QObject::connect(capture.get(), &MediaCapture::Failed,
                         [&](MediaCapture&, const MediaCaptureFailedEventArgs&) { ++calls; });
        drive(capture->StartPreviewAsync());
        // Destroyed straight away: a Failed call either ran against the live capture or never.
    }
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_LE(calls.load(), 1);
}

// The device monitor runs for real here; a machine with a camera gets it, one without falls back.
TEST(MediaCapture, AutoTakesARealCameraOrFallsBackToTheTestCamera) {
    ScopedEnv env{{"PIVORA_CAMERA", "auto"}};
    auto capture = MediaCapture::create();
    auto opened = drive(capture->InitializeAsync());
    // The result depends on the machine. A camera that is refused or one that opens skips the
    // test, and only the test camera's id leads on to the last check.
    if (opened.threw<MediaAccessDeniedError>())
        GTEST_SKIP() << "this machine has a camera this user may not open";
    ASSERT_FALSE(opened.error) << opened.message();
    if (capture->VideoDeviceId() != QStringLiteral("test:camera"))
        GTEST_SKIP() << "real camera " << capture->VideoDeviceId().toStdString()
                     << " found; the fallback is not reached";
    EXPECT_FALSE(drive(capture->StartPreviewAsync()).error);
}

// With this setting the test camera does not stand in, so opening has to fail where no camera is
// found. Either error type is accepted, since a camera may be present but refused.
TEST(MediaCapture, DeviceOnlyFailsWithoutACamera) {
    ScopedEnv env{{"PIVORA_CAMERA", "device"}};
    auto capture = MediaCapture::create();
    auto opened = drive(capture->InitializeAsync());
    if (!opened.error)
        GTEST_SKIP() << "this machine has a camera: " << capture->VideoDeviceId().toStdString();
    EXPECT_TRUE(opened.threw<MediaCaptureError>() || opened.threw<MediaAccessDeniedError>())
        << opened.message();
    // A failed opening must not leave a device id behind.
    EXPECT_TRUE(capture->VideoDeviceId().isEmpty());
}

} // namespace
} // namespace pivora::platform
