// Camera mode on a V4L2 camera (vivid) and the dummy microphone: the format the ranking picks
// among what the driver itself offers, a photo and a recording from it, and what a process killed
// mid-recording leaves.
#include "Mp4Decode.h"
#include "PreviewerFixture.h"
#include "VividFormats.h"
#include "VmStack.h"
#include "support/JpegSize.h"

#include <QProcess>

using namespace pivora;
using namespace pivora::test;
using namespace pivora::test::vm;

namespace {

class VividCamera : public PreviewerFixture {
protected:
    // A member, so the variable is set while the fixture is constructed, before SetUp runs.
    ScopedEnv device{"PIVORA_CAMERA", QStringLiteral("device")};

    void SetUp() override {
        PIVORA_REQUIRE_VM_STACK();
        PreviewerFixture::SetUp();
    }
};

} // namespace

TEST_F(VividCamera, TheRankingPicksAmongVividsFormatsAndPhotoAndVideoComeFromThePick) {
    // Read from the driver instead of written down here, so the test follows whatever vivid
    // offers; a width of 0 stands for an empty list.
    const DriverFormat expected = largestFastest("/dev/video0");
    ASSERT_GT(expected.width, 0u) << "vivid lists no formats";
    ASSERT_TRUE(startWithFormats());
    EXPECT_NE(previewer->MediaCapture()->VideoDeviceId(), QStringLiteral("test:camera"));
    EXPECT_FALSE(previewer->MediaCapture()->AudioDeviceId().isEmpty()) << "no microphone";
    const auto& pick = previewer->previewResolution();
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->Width(), expected.width);
    EXPECT_EQ(pick->Height(), expected.height);
    EXPECT_EQ(pick->FrameRate(), quint32(expected.fps));
    // The pick is only the previewer's choice; the stream's properties show that the capture was
    // really set to it.
    const auto preview = previewer->MediaCapture()->GetMediaStreamProperties(
        platform::MediaStreamType::VideoPreview);
    EXPECT_EQ(preview.Width, expected.width);
    EXPECT_EQ(preview.Height, expected.height);
    const QSize size(int(expected.width), int(expected.height));

    // The saved file's path is known only from the text the previewer reports, so an empty path
    // means that no such text came.
    auto photo = previewer->CapturePreview();
    ASSERT_TRUE(runTask(photo, 60s));
    const QString picture = pathAfter(QStringLiteral("Picture saved to "));
    ASSERT_FALSE(picture.isEmpty()) << texts().join('|').toStdString();
    EXPECT_EQ(decodedJpegFileSize(picture), size);

    // The same call starts and stops a recording. IsRecording is asserted in between, because
    // after a failed start the second call would not be a stop.
    auto start = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(start, 60s));
    ASSERT_TRUE(previewer->IsRecording()) << texts().join('|').toStdString();
    spinFor(4s);
    auto stop = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(stop, 60s));
    const QString video = pathAfter(QStringLiteral("Video saved to "));
    ASSERT_FALSE(video.isEmpty()) << texts().join('|').toStdString();
    expectVividRecording(video, size);
}

TEST(VividRecording, AProcessKilledMidRecordingLeavesAFileThatPlays) {
    PIVORA_REQUIRE_VM_STACK();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("killed.mp4"));
    QProcess recorder;
    // Only the error channel is forwarded to the test's own output; standard output stays readable
    // here, for the line that tells the recording has begun.
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PIVORA_CAMERA"), QStringLiteral("device"));
    recorder.setProcessEnvironment(env);
    recorder.start(QStringLiteral(PIVORA_MEDIA_RECORDER), {file});
    ASSERT_TRUE(recorder.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return recorder.canReadLine(); }, 60s)) << "recorder did not start";
    EXPECT_EQ(recorder.readLine().trimmed(), QByteArray("recording"));
    // Killed once the file holds pictures and two seconds: at vivid's size under emulation the
    // encoder may take seconds a picture, so the first fragments can hold sound alone.
    DecodedMp4 sofar;
    // Decodes the file while the recorder is still writing it. Every poll replaces sofar, so a
    // failure prints the last attempt; a file with one picture keeps the wait going however long
    // its sound is.
    EXPECT_TRUE(waitUntil(
        [&] {
            sofar = decodeMp4(file);
            return sofar.ok && sofar.videoFrames >= 2 && sofar.seconds() >= 2.0;
        },
        60s))
        << sofar.error << " " << sofar.videoFrames << " frames";
    // On Linux this is SIGKILL, which a process cannot catch, so the recorder gets no chance to
    // finish the file. CrashExit below confirms that it died from the signal and had not already
    // exited by itself.
    recorder.kill();
    ASSERT_TRUE(recorder.waitForFinished(10000));
    EXPECT_EQ(recorder.exitStatus(), QProcess::CrashExit);

    // Comes before the checks, since a failed ASSERT leaves the test at once and the temporary
    // directory is deleted with everything in it.
    keep(file);
    // Decoded afresh, as the recorder may have written more between the last poll and the kill;
    // this result describes the file as the kill left it.
    const DecodedMp4 decoded = decodeMp4(file);
    ASSERT_TRUE(decoded.ok) << decoded.error << " after " << decoded.videoFrames << " frames";
    EXPECT_GE(decoded.seconds(), 2.0);
    EXPECT_GT(decoded.videoFrames, 0);
    EXPECT_TRUE(decoded.hasAudio);
}
