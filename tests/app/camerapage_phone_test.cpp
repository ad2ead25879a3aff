// The phone drives the camera page: preview frames message by message, the shutter in photo and
// video mode, capture-mode changes, the elapsed recording time, and one frame in flight.
#include "CameraPageFixture.h"
#include "Mp4Probe.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

using namespace pivora;
using namespace pivora::test;
using Value = CommandData::CommonCommandValue;
using Name = CommandData::CommandName;
using CaptureMode = BluetoothServiceEnum::CameraMode;

namespace {

class CameraPagePhone : public CameraPageTest {
protected:
    void SetUp() override {
        showStarted();
        connectPhone();
        ASSERT_TRUE(waitForFrames(1));
    }
    // The capture-mode change has been applied once its text is shown.
    void switchTo(const std::string& mode) {
        const qsizetype before = shown().size();
        send(captureMode(mode));
        ASSERT_TRUE(waitUntil([&] {
            return shown().mid(before).contains(QStringLiteral("Capture mode changed to ") +
                                                QString::fromStdString(mode));
        }));
    }
    qsizetype receivedTexts(const QString& text) { return textsReceived().count(text); }
};

TEST_F(CameraPagePhone, FramesAreWholeMessagesWithJpegsAtTheAskedWidth) {
    const auto first = framesReceived().front();
    EXPECT_EQ(first.line, "2008:::3047:::1008:::DataLength@" +
                              QByteArray::number(first.payload.size()) +
                              "|PreviewWidth@480|PreviewHeight@270|:::-100003:::4000:::");
    EXPECT_EQ(decodedJpegSize(first.payload), QSize(480, 270));

    send(previewSize("320"));
    ASSERT_TRUE(waitUntil([&] { return framesReceived().back().width == 320; }));
    const size_t from = framesReceived().size();
    ASSERT_TRUE(waitForFrames(from + 3));
    const auto frames = framesReceived();
    for (size_t i = from; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, 320u);
        EXPECT_EQ(frames[i].height, 180u);
        EXPECT_EQ(decodedJpegSize(frames[i].payload), QSize(320, 180)) << i;
    }
    for (const auto& m : messages)
        EXPECT_NE(m.kind, PhoneMessage::Kind::Other) << m.line.toStdString();
}

// Photo mode: only START takes a photo, and not while a recording runs.
TEST_F(CameraPagePhone, ShutterInPhotoModeTakesAPhotoOnStartOnly) {
    send(shutter(Value::STOP));
    send(shutter(Value::NONE, Name::CAMERA_ACTION_CONTROL_MODE));
    spinFor(600ms);
    EXPECT_EQ(receivedTexts(QStringLiteral("Captuer started.")), 0);

    send(shutter());
    ASSERT_TRUE(phoneGot(QStringLiteral("Picture saved to ")));
    const QStringList texts = textsReceived();
    const qsizetype started = texts.indexOf(QStringLiteral("Captuer started."));
    ASSERT_GE(started, 0);
    ASSERT_LT(started + 1, texts.size());
    EXPECT_TRUE(texts[started + 1].startsWith(QStringLiteral("Picture saved to ")));
    const QString path = phonePathAfter(QStringLiteral("Picture saved to "));
    EXPECT_TRUE(shown().contains(QStringLiteral("Picture saved to ") + path)) << "shown too";
    const QSize photo = decodedJpegFileSize(path);
    const auto preview = page()->previewer()->previewResolution();
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(photo, QSize(int(preview->EncodingProperties().Width),
                           int(preview->EncodingProperties().Height)));
    EXPECT_EQ(saved(".jpg").size(), 1);
    EXPECT_EQ(page()->CameraMode(), CaptureMode::PHOTO);
}

// Video mode: every shutter toggles the recording whatever its value and name; a recording goes
// on through a switch to photo mode, where the shutter leaves it alone. The elapsed time follows
// every fifth frame sent while recording, and the file plays from first frame to last.
TEST_F(CameraPagePhone, ShutterInVideoModeTogglesTheRecording) {
    switchTo("VIDEO");
    EXPECT_EQ(page()->CameraMode(), CaptureMode::VIDEO);
    send(shutter(Value::NONE, Name::CAMERA_ACTION_STOP_PREVIEW));
    ASSERT_TRUE(phoneGot(QStringLiteral("Recording video...")));
    EXPECT_TRUE(waitUntil([&] { return videoSymbol() == platform::Symbol::Stop; }));
    const qsizetype recordingFrom = qsizetype(messages.size());

    switchTo("photo");
    send(shutter());
    ASSERT_TRUE(waitUntil([&] { return receivedTexts(QStringLiteral("00:02")) > 0; }, 6s));
    EXPECT_EQ(receivedTexts(QStringLiteral("Captuer started.")), 0);
    EXPECT_TRUE(page()->previewer()->IsRecording());

    switchTo("Video");
    send(shutter(Value::STOP));
    ASSERT_TRUE(phoneGot(QStringLiteral("Video saved to ")));
    EXPECT_TRUE(waitUntil([&] { return videoSymbol() == platform::Symbol::Video; }));
    const QString path = phonePathAfter(QStringLiteral("Video saved to "));
    ASSERT_EQ(saved(".mp4"), QStringList{QFileInfo(path).fileName()});
    const Mp4Probe probe = Mp4Probe::of(path);
    EXPECT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_GE(probe.lastPts, 1.5);

    // Time texts: each straight after a frame, five frames apart, counting up.
    readMessages();
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d$"));
    int framesSince = -1;
    QStringList times;
    for (size_t i = size_t(recordingFrom); i < messages.size(); ++i) {
        const PhoneMessage& m = messages[i];
        if (m.kind == PhoneMessage::Kind::Frame && framesSince >= 0)
            ++framesSince;
        if (m.kind == PhoneMessage::Kind::Text && clock.match(m.text).hasMatch()) {
            EXPECT_EQ(messages[i - 1].kind, PhoneMessage::Kind::Frame) << m.text.toStdString();
            if (framesSince >= 0) {
                EXPECT_EQ(framesSince, 5) << m.text.toStdString();
            }
            framesSince = 0;
            times << m.text;
        }
    }
    ASSERT_GE(times.size(), 2);
    QStringList sorted = times;
    sorted.sort();
    EXPECT_EQ(times, sorted);
    EXPECT_FALSE(shown().contains(times.front())) << "the time goes to the phone only";

    const qsizetype timesAfterStop = receivedTexts(times.back());
    ASSERT_TRUE(waitForFrames(framesReceived().size() + 6));
    EXPECT_EQ(receivedTexts(times.back()), timesAfterStop) << "no time without a recording";
}

TEST_F(CameraPagePhone, CaptureModeValues) {
    struct Row {
        std::string value;
        QString shownAs;
        CaptureMode mode;
    } rows[] = {
        {"video", "video", CaptureMode::VIDEO},
        {"burst", "burst", CaptureMode::VIDEO}, // another word keeps the mode
        {"PhOtO", "PhOtO", CaptureMode::PHOTO},
        {"video ", "video ", CaptureMode::PHOTO},       // not exactly the word
        {"vid\xe9o", "vid\u00e9o", CaptureMode::PHOTO}, // bytes are characters one to one
        {"VIDEO", "VIDEO", CaptureMode::VIDEO},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const qsizetype before = shown().size();
        send(captureMode(row.value));
        ASSERT_TRUE(waitUntil([&] {
            return shown().mid(before).contains(QStringLiteral("Capture mode changed to ") +
                                                row.shownAs);
        }));
        EXPECT_EQ(page()->CameraMode(), row.mode);
    }
    EXPECT_FALSE(textsReceived().filter(QStringLiteral("Capture mode")).size())
        << "shown on the PC only";
}

// Over a slow link a frame is sent only once the one before it is out, so nothing queues up:
// once the camera stops making frames, at most the one in flight still arrives.
using CameraPageSlowLink = CameraPageTest;

TEST_F(CameraPageSlowLink, KeepsOneFrameInFlight) {
    env.set("PIVORA_LOOPBACK_RATE", "40000");
    showStarted();
    connectPhone();
    send(previewSize("1024"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto frames = framesReceived();
            return std::count_if(frames.begin(), frames.end(),
                                 [](const auto& f) { return f.width == 1024; }) >= 2;
        },
        20s));
    const qsizetype frameBytes = framesReceived().back().payload.size();
    ASSERT_GT(frameBytes, 8000) << "a frame must take a while at this rate";

    page()->previewer()->StopPreviewFrameForRemote();
    const size_t atStop = framesReceived().size();
    spinFor(std::chrono::milliseconds(1000 + 2000 * frameBytes / 40000));
    EXPECT_LE(framesReceived().size(), atStop + 1);
    EXPECT_TRUE(peer().received.isEmpty()) << "no frame left half-sent";

    // The frame that was in flight let go of the link: new frames flow again.
    page()->previewer()->StartPreviewFrameForRemote();
    EXPECT_TRUE(waitForFrames(framesReceived().size() + 1, 10s));
}

} // namespace
