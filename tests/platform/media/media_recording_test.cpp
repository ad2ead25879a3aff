// MP4 recordings on the test camera, checked by decoding every frame of the file: stopped,
// closed, cut short by a failure, without a microphone, and left behind by a killed process.
#include "Mp4Decode.h"
#include "SinkProbe.h"
#include "platform/media/CaptureElement.h"
#include "platform/media/MediaCapture.h"
#include "platform/media/MediaCaptureGst.h"
#include "support/ManualClock.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestClock.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using test::DecodedMp4;
using test::decodeMp4;
using test::drive;
using test::HeldPicture;
using test::ManualClock;
using test::ScopedEnv;
using test::SinkProbe;
using test::spinFor;
using test::TestClock;
using test::waitUntil;

class MediaRecording : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::unique_ptr<MediaCapture> startPreview() {
        auto capture = MediaCapture::create();
        auto opened = drive(capture->InitializeAsync());
        EXPECT_FALSE(opened.error) << opened.message();
        auto started = drive(capture->StartPreviewAsync());
        EXPECT_FALSE(started.error) << started.message();
        return capture;
    }
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // What the clock can tell about a recording's length: it holds at least what ran from the
    // start's return to the end's call, and at most what ran from the start's call to the end's
    // return.
    struct Span {
        double atLeast = 0;
        double atMost = 0;
    };
    class Stopwatch {
    public:
        Stopwatch() { clock_.start(); }
        void startReturned() { startReturned_ = now(); }
        void endCalled() { endCalled_ = now(); }
        Span span() const { return {endCalled_ - startReturned_, now()}; }

    private:
        double now() const { return clock_.nsecsElapsed() / 1e9; }
        QElapsedTimer clock_;
        double startReturned_ = 0;
        double endCalled_ = 0;
    };

    // Decodes `file` and checks it is a whole, playable recording that lasted `span`.
    static DecodedMp4 expectPlayable(const QString& file, Span span, int fps) {
        // A loaded machine may run the camera's thread behind the clock for a while.
        constexpr double kCameraLag = 0.6;
        const DecodedMp4 d = decodeMp4(file);
        EXPECT_TRUE(d.ok) << d.error;
        // The sound may lead the first picture by up to a frame and one buffer of its own.
        EXPECT_LT(d.firstVideoPts, GST_SECOND / fps + 50 * GST_MSECOND)
            << "a recording starts at zero";
        EXPECT_GE(d.seconds(), span.atLeast - kCameraLag);
        EXPECT_LE(d.seconds(), span.atMost);
        // Every frame is there: the count matches the last timestamp at the format's rate.
        EXPECT_NEAR(d.videoFrames, d.seconds() * fps + 1, 3);
        EXPECT_EQ(d.decodedFormat, "I420") << "4:2:0";
        EXPECT_NE(d.videoCodec.find("video/x-h264"), std::string::npos) << d.videoCodec;
        // A profile every player decodes.
        EXPECT_THAT(d.videoCodec, ::testing::AnyOf(::testing::HasSubstr("profile=(string)main,"),
                                                   ::testing::HasSubstr("baseline")))
            << d.videoCodec;
        return d;
    }

    QTemporaryDir dir_;
};

TEST_F(MediaRecording, StoppedRecordingDecodesFromFirstFrameToLast) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@15/1:YUY2"}};
    auto capture = startPreview();
    CaptureElement element;
    element.show();
    element.setSource(capture.get());

    const QString file = path("stopped.mp4");
    Stopwatch watch;
    auto started = drive(capture->StartRecordToFileAsync(file));
    ASSERT_FALSE(started.error) << started.message();
    watch.startReturned();
    spinFor(2000ms);
    watch.endCalled();
    auto stopped = drive(capture->StopRecordAsync());
    ASSERT_FALSE(stopped.error) << stopped.message();

    const DecodedMp4 d = expectPlayable(file, watch.span(), 15);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 240);
    EXPECT_TRUE(d.hasAudio);
    EXPECT_NEAR(double(d.lastAudioPts) / GST_SECOND, d.seconds(), 0.5);

    // Only the recording ended: the preview goes on, and a second recording works.
    const qint64 before = element.currentFrame().cacheKey();
    EXPECT_TRUE(waitUntil([&] { return element.currentFrame().cacheKey() != before; }));
    SoftwareBitmap frame;
    EXPECT_FALSE(
        drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, 320, 240), frame).error);
    ASSERT_FALSE(drive(capture->StartRecordToFileAsync(path("second.mp4"))).error);
    spinFor(700ms);
    ASSERT_FALSE(drive(capture->StopRecordAsync()).error);
    EXPECT_TRUE(decodeMp4(path("second.mp4")).ok);
    capture->Close();
}

TEST_F(MediaRecording, StartAndStopAreRefusedOutOfTurn) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    auto capture = MediaCapture::create();
    ASSERT_FALSE(drive(capture->InitializeAsync()).error);
    EXPECT_TRUE(
        drive(capture->StartRecordToFileAsync(path("early.mp4"))).threw<MediaCaptureError>())
        << "no recording without a preview";
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    EXPECT_TRUE(drive(capture->StopRecordAsync()).threw<MediaCaptureError>());

    std::atomic<int> failures{0};
    QObject::connect(capture.get(), &MediaCapture::Failed,
                     [&](MediaCapture&, const MediaCaptureFailedEventArgs&) { ++failures; });
    auto unwritable = drive(capture->StartRecordToFileAsync(path("missing/dir/x.mp4")));
    EXPECT_TRUE(unwritable.threw<MediaCaptureError>());
    spinFor(300ms);
    EXPECT_EQ(failures.load(), 0) << "a file that cannot be made is no camera failure";

    ASSERT_FALSE(drive(capture->StartRecordToFileAsync(path("one.mp4"))).error);
    EXPECT_TRUE(drive(capture->StartRecordToFileAsync(path("two.mp4"))).threw<MediaCaptureError>());
    const auto other = capture->GetAvailableMediaStreamProperties(MediaStreamType::VideoPreview)[0];
    EXPECT_TRUE(drive(capture->SetMediaStreamPropertiesAsync(MediaStreamType::VideoPreview, other))
                    .threw<MediaCaptureError>())
        << "the format stays while a recording runs";
    spinFor(500ms);
    ASSERT_FALSE(drive(capture->StopRecordAsync()).error);
    EXPECT_TRUE(decodeMp4(path("one.mp4")).ok);
    EXPECT_FALSE(QFileInfo::exists(path("two.mp4")));
}

TEST_F(MediaRecording, CloseFinishesTheRecording) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    auto capture = startPreview();
    const QString file = path("closed.mp4");
    Stopwatch watch;
    ASSERT_FALSE(drive(capture->StartRecordToFileAsync(file)).error);
    watch.startReturned();
    spinFor(1500ms);
    watch.endCalled();
    capture->Close();
    // Everything up to the close is kept, the last part-fragment included.
    expectPlayable(file, watch.span(), 30);
}

TEST_F(MediaRecording, StopPreviewFinishesTheRecordingFirst) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    auto capture = startPreview();
    const QString file = path("stoppreview.mp4");
    Stopwatch watch;
    ASSERT_FALSE(drive(capture->StartRecordToFileAsync(file)).error);
    watch.startReturned();
    spinFor(1200ms);
    watch.endCalled();
    ASSERT_FALSE(drive(capture->StopPreviewAsync()).error);
    const Span span = watch.span();
    EXPECT_TRUE(drive(capture->StopRecordAsync()).threw<MediaCaptureError>())
        << "nothing left to stop";
    expectPlayable(file, span, 30);
}

// Ended before the camera's next frame, however it ends: the file still holds a picture.
TEST_F(MediaRecording, EndedAtOnceTheFileStillPlays) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    struct Case {
        const char* name;
        bool waitForStart; // else the end comes while the start still waits for its picture
        std::function<void(MediaCapture&)> end;
    };
    const Case cases[] = {
        {"stop.mp4", true,
         [](MediaCapture& c) {
             EXPECT_FALSE(drive(c.StopRecordAsync()).error);
         }},
        {"close.mp4", true,
         [](MediaCapture& c) {
             c.Close();
         }},
        {"closewhilestarting.mp4", false,
         [](MediaCapture& c) {
             c.Close();
         }},
        {"stoppreviewwhilestarting.mp4", false,
         [](MediaCapture& c) {
             EXPECT_FALSE(drive(c.StopPreviewAsync()).error);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = startPreview();
        auto out = std::make_shared<test::Outcome<void>>();
        auto starting = test::captureInto(capture->StartRecordToFileAsync(path(c.name)), out.get());
        if (c.waitForStart) {
            ASSERT_TRUE(waitUntil([&] { return out->done; }, 20s));
            ASSERT_FALSE(out->error) << out->message();
        }
        c.end(*capture);
        ASSERT_TRUE(waitUntil([&] { return out->done; }, 20s));
        if (!c.waitForStart) {
            EXPECT_TRUE(out->threw<MediaCaptureError>()) << "a recording ended before it began";
        }
        capture->Close();
        const DecodedMp4 d = decodeMp4(path(c.name));
        EXPECT_TRUE(d.ok) << d.error;
        EXPECT_GE(d.videoFrames, 1);
        EXPECT_LT(d.firstVideoPts, GST_SECOND / 30 + 50 * GST_MSECOND);
        EXPECT_NEAR(d.videoFrames, d.seconds() * 30 + 1, 3);
    }
}

// Pictures reach the recorder but its encoder takes longer than a camera's first frame may: the
// start waits for it rather than failing a recording that works, up to the encoder's own bound.
TEST_F(MediaRecording, ASlowFirstEncodeIsWaitedFor) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@15/1:YUY2"}};
    constexpr auto kFirstFrame = MediaCaptureGst::kStartTimeout;
    constexpr auto kFirstEncode = MediaCaptureGst::kFirstEncodeTimeout;
    struct Case {
        const char* file;
        bool pastTheEncodersBound; // else the picture is through 1 ms before it
    };
    for (const Case& c : {Case{"slow.mp4", false}, Case{"tooslow.mp4", true}}) {
        SCOPED_TRACE(c.file);
        ManualClock clock;
        // What fell due has run on the UI thread before the clock moves again.
        auto advance = [&](std::chrono::milliseconds by) {
            clock.advance(by);
            TestClock::settle();
        };
        auto capture = startPreview();
        HeldPicture first;
        const SinkProbe slow("x264enc", first.probe());
        const QString file = path(c.file);
        auto out = std::make_shared<test::Outcome<void>>();
        auto starting = test::captureInto(capture->StartRecordToFileAsync(file), out.get());
        ASSERT_TRUE(waitUntil([&] { return first.reached(); })) << "the encoder got no picture";
        advance(kFirstFrame - 1ms);
        EXPECT_FALSE(out->done);
        advance(1ms);
        EXPECT_FALSE(out->done) << "a camera's first-frame bound ended the start";
        advance(kFirstEncode - kFirstFrame - 1ms);
        EXPECT_FALSE(out->done);
        // The bound ends before the picture comes through; the picture is let go before the UI
        // thread turns, as the failed start's cut waits there for the held encoder.
        if (c.pastTheEncodersBound)
            clock.advance(1ms);
        first.release();
        ASSERT_TRUE(waitUntil([&] { return out->done; }));
        if (c.pastTheEncodersBound) {
            EXPECT_TRUE(out->threw<MediaCaptureError>());
            EXPECT_EQ(out->message(), "The camera sent no picture to record.");
            EXPECT_TRUE(drive(capture->StopRecordAsync()).threw<MediaCaptureError>())
                << "nothing was left recording";
            continue;
        }
        ASSERT_FALSE(out->error) << out->message();
        spinFor(500ms);
        ASSERT_FALSE(drive(capture->StopRecordAsync()).error);
        const DecodedMp4 d = decodeMp4(file);
        EXPECT_TRUE(d.ok) << d.error;
        EXPECT_GE(d.videoFrames, 1);
    }
}

// The camera goes silent as the recording starts, so no picture reaches the recorder at all: the
// start fails at a camera's first-frame bound, not before, and leaves nothing recording.
TEST_F(MediaRecording, AStartThatGetsNoPictureFailsAtTheCamerasBound) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@15/1:YUY2"}};
    test::SilentCamera camera(false);
    ManualClock clock;
    auto capture = startPreview();
    camera.setSilent(true);
    // The camera's thread is back for the next picture: the last one is through the tee.
    ASSERT_TRUE(waitUntil([&] { return camera.dropped() > 0; }));
    auto out = std::make_shared<test::Outcome<void>>();
    auto starting = test::captureInto(capture->StartRecordToFileAsync(path("none.mp4")), out.get());
    clock.advance(MediaCaptureGst::kStartTimeout - 1ms);
    TestClock::settle();
    EXPECT_FALSE(out->done);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    EXPECT_TRUE(out->threw<MediaCaptureError>());
    EXPECT_EQ(out->message(), "The camera sent no picture to record.");
    EXPECT_TRUE(drive(capture->StopRecordAsync()).threw<MediaCaptureError>())
        << "nothing was left recording";
}

// A buffer that reaches the muxer without a timestamp (seen after a microphone on a loaded
// machine skipped seconds of sound) is left out: the recording goes on and its file plays,
// instead of the muxer failing the whole capture.
TEST_F(MediaRecording, ABufferWithoutATimestampIsLeftOutOfTheFile) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@15/1:YUY2"}};
    auto capture = startPreview();
    std::atomic<int> failures{0};
    QObject::connect(capture.get(), &MediaCapture::Failed,
                     [&](MediaCapture&, const MediaCaptureFailedEventArgs&) { ++failures; });
    // The parser cannot make up a picture's time, so what it is handed without one reaches the
    // muxer so.
    const SinkProbe untimed("h264parse", [n = 0](GstPad*, GstBuffer* buffer) mutable {
        if (++n == 6)
            GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        return GST_PAD_PROBE_OK;
    });
    const QString file = path("untimed.mp4");
    ASSERT_FALSE(drive(capture->StartRecordToFileAsync(file)).error);
    spinFor(1500ms);
    EXPECT_EQ(failures.load(), 0);
    ASSERT_FALSE(drive(capture->StopRecordAsync()).error);
    const DecodedMp4 d = decodeMp4(file);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.hasAudio);
    EXPECT_GE(d.videoFrames, 10);
}

TEST_F(MediaRecording, AStopSurvivesABurstOfEventsWhileItWaits) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    auto capture = startPreview();
    CaptureElement element;
    element.show();
    element.setSource(capture.get());
    const QString file = path("burst.mp4");
    ASSERT_FALSE(drive(capture->StartRecordToFileAsync(file)).error);
    spinFor(300ms);
    auto out = std::make_shared<test::Outcome<void>>();
    auto stopping = test::captureInto(capture->StopRecordAsync(), out.get());
    // A busy UI thread: a frame and the recording's end are both queued before either is seen,
    // so the waiting stop is woken twice.
    QThread::msleep(800);
    ASSERT_TRUE(waitUntil([&] { return out->done; }, 20s));
    EXPECT_FALSE(out->error) << out->message();
    spinFor(300ms);
    EXPECT_TRUE(decodeMp4(file).ok);
    capture->Close();
}

TEST_F(MediaRecording, FailureKeepsWhatWasRecorded) {
    // 90 frames at 30 per second: the camera dies about 3 s in, well after the recording began
    // even on a loaded machine.
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"},
                  {"PIVORA_TEST_CAMERA_FAIL_AFTER", "90"}};
    auto capture = startPreview();
    std::atomic<bool> failed{false};
    QObject::connect(capture.get(), &MediaCapture::Failed,
                     [&](MediaCapture&, const MediaCaptureFailedEventArgs&) { failed = true; });
    const QString file = path("failed.mp4");
    ASSERT_FALSE(drive(capture->StartRecordToFileAsync(file)).error);
    ASSERT_TRUE(waitUntil([&] { return failed.load(); }));
    spinFor(200ms);
    // As the previewer does: close without stopping the recording.
    capture->Close();
    const DecodedMp4 d = decodeMp4(file);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_GT(d.videoFrames, 20);
    EXPECT_LE(d.videoFrames, 90);
    EXPECT_NEAR(d.videoFrames, d.seconds() * 30 + 1, 3);
}

TEST_F(MediaRecording, WithoutAMicrophoneTheFileHasVideoOnly) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:NV12"},
                  {"PIVORA_TEST_CAMERA_NO_MIC", "1"}};
    auto capture = startPreview();
    EXPECT_TRUE(capture->AudioDeviceId().isEmpty());
    const QString file = path("silent.mp4");
    Stopwatch watch;
    ASSERT_FALSE(drive(capture->StartRecordToFileAsync(file)).error);
    watch.startReturned();
    spinFor(1000ms);
    watch.endCalled();
    ASSERT_FALSE(drive(capture->StopRecordAsync()).error);
    const DecodedMp4 d = expectPlayable(file, watch.span(), 30);
    EXPECT_FALSE(d.hasAudio);
}

TEST_F(MediaRecording, KilledProcessLeavesAllButTheLastSecond) {
    const QString file = path("killed.mp4");
    QProcess recorder;
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PIVORA_CAMERA"), QStringLiteral("test"));
    env.insert(QStringLiteral("PIVORA_TEST_CAMERA_FORMATS"), QStringLiteral("320x240@30/1:YUY2"));
    recorder.setProcessEnvironment(env);
    // The recording runs from some time after the launch until the kill; it is known to run
    // from the "recording" line on.
    Stopwatch watch;
    recorder.start(QStringLiteral(PIVORA_MEDIA_RECORDER), {file});
    ASSERT_TRUE(recorder.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return recorder.canReadLine(); }, 20s)) << "recorder did not start";
    EXPECT_EQ(recorder.readLine().trimmed(), QByteArray("recording"));
    watch.startReturned();

    spinFor(3200ms);
    watch.endCalled();
    recorder.kill(); // SIGKILL: no end of stream, no index written at the end
    const Span span = watch.span();
    ASSERT_TRUE(recorder.waitForFinished(10000));
    EXPECT_EQ(recorder.exitStatus(), QProcess::CrashExit);

    const DecodedMp4 d = decodeMp4(file);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_LT(d.firstVideoPts, GST_SECOND / 30 + 50 * GST_MSECOND);
    // All but what was still in the fragment being written.
    EXPECT_GE(d.seconds(), span.atLeast - 1.0 - 0.6);
    EXPECT_LE(d.seconds(), span.atMost);
    EXPECT_NEAR(d.videoFrames, d.seconds() * 30 + 1, 3);
    EXPECT_TRUE(d.hasAudio);
}

} // namespace
} // namespace pivora::platform
