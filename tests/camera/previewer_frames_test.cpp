/*
 * Checks the frames a previewer makes for the phone: their size, when they start and stop, and the
 * recording time measured along with them. The size and time functions are tested with tables; the
 * other tests start the camera, ask for remote frames and count what arrives in frames(). The
 * wanted width is the shared AppShared::PreviewFrameSize, which is picked up while frames run, so
 * a test can change it midway. A stop is proved by a count that does not move during a wait of 600
 * to 800 ms.
 */
#include "PreviewerFixture.h"
#include "imaging/PreviewImageData.h"
#include "protocol/AppShared.h"
#include "support/JpegSize.h"
#include "support/TestClock.h"

#include <QImage>

namespace pivora::test {
namespace {

class Frames : public PreviewerFixture {
protected:
    void TearDown() override {
        // The width is process-wide state. Tests that set none expect 480, so a leftover 320 or
        // 5000 would break them.
        AppShared::PreviewFrameSize = 480;
        PreviewerFixture::TearDown();
    }
    // Waits for `count` more frames than there are now.
    bool waitForFrames(size_t count, std::chrono::milliseconds deadline = 10s) {
        // Counts on from the frames already there, so old frames cannot satisfy a later wait.
        const size_t target = frames().size() + count;
        return waitUntil([&] { return frames().size() >= target; }, deadline);
    }
};

TEST(FrameSize, HeightFollowsTheWidthInSinglePrecisionTruncated) {
    struct Row {
        quint32 width;
        int pixelWidth, pixelHeight;
        quint32 height;
    } rows[] = {{480, 1280, 720, 270}, {320, 1280, 720, 180}, {1024, 1280, 720, 576},
                {480, 1366, 768, 269}, {480, 640, 480, 360},  {480, 480, 480, 480}};
    // 480 x 768 / 1366 is 269.87, which is cut to 269 where rounding would give 270.
    for (const auto& r : rows)
        EXPECT_EQ(MediaCapturePreviewer::scaledFrameHeight(r.width, r.pixelWidth, r.pixelHeight),
                  r.height)
            << r.width << " of " << r.pixelWidth << "x" << r.pixelHeight;
    // A source of width 0 has no ratio to scale by, so the call must throw and not return a
    // height.
    EXPECT_ANY_THROW(MediaCapturePreviewer::scaledFrameHeight(480, 0, 720));
}

TEST(FrameSize, PastTheFrameAreaTheLargestSizeOfTheSameShapeIsMade) {
    // The area is 4096 x 4096 = 16,777,216 pixels. A width of 5462 at 1280x720 needs 5462 x 3072 =
    // 16,779,264, just too many, so 5461 is used; its height of 3071.8 is cut to 3071, and
    // 16,770,731 pixels fit.
    struct Row {
        quint32 asked;
        int pixelWidth, pixelHeight;
        quint32 width, height;
    } rows[] = {
        {480, 1280, 720, 480, 270},
        {5000, 640, 360, 5000, 2812},   // 14 Mpx: as asked
        {4096, 1000, 1000, 4096, 4096}, // the whole area
        {4097, 1000, 1000, 4096, 4096}, // one column past it
        {5462, 1280, 720, 5461, 3071},  // 5462 x 3072 is just past it
        {4294967295u, 1280, 720, 5461, 3071},
        {4294967295u, 720, 1280, 3072, 5461},
        {0, 1280, 720, 0, 0},
    };
    for (const auto& r : rows) {
        const auto [width, height] =
            MediaCapturePreviewer::frameSizeForPhone(r.asked, r.pixelWidth, r.pixelHeight);
        EXPECT_EQ(width, r.width) << r.asked << " of " << r.pixelWidth << "x" << r.pixelHeight;
        EXPECT_EQ(height, r.height) << r.asked << " of " << r.pixelWidth << "x" << r.pixelHeight;
        // Widened before multiplying, because a product of two 32-bit sizes could wrap and pass
        // the check wrongly.
        EXPECT_LE(quint64(width) * height, PreviewImageData::kMaxFramePixels);
    }
}

TEST(VideoTimeText, MinutesAndSecondsWithoutHours) {
    const QDateTime start(QDate(2024, 3, 7), QTime(9, 0, 0));
    // Whole hours drop out: 61 minutes are 1 h 1 min 0 s and read "01:00", the same text as one
    // minute.
    struct Row {
        qint64 seconds;
        QString text;
    } rows[] = {{0, "00:00"},       {9, "00:09"},
                {75, "01:15"},      {59 * 60 + 59, "59:59"},
                {61 * 60, "01:00"}, {3 * 3600 + 5 * 60 + 7, "05:07"}};
    for (const auto& r : rows)
        EXPECT_EQ(MediaCapturePreviewer::videoTimeText(start, start.addSecs(r.seconds)), r.text)
            << r.seconds;
}

TEST_F(Frames, EncodedFramesAtTheRequestedWidthWhileWanted) {
    ASSERT_TRUE(startWithFormats());
    previewer->StartPreviewFrameForRemote();
    ASSERT_TRUE(waitForFrames(3));
    for (const auto& f : frames()) {
        EXPECT_EQ(f.BitmapWidth, 480u);
        EXPECT_EQ(f.BitmapHeight, 270u);
        // The size is also read from the JPEG itself, so the announced width and height must match
        // the picture sent.
        EXPECT_EQ(decodedJpegSize(f.PreviewBitmapData), QSize(480, 270));
    }
    // The shared bitmap keeps the camera's full width; only the encoded frame is scaled down.
    EXPECT_EQ(MediaCapturePreviewer::PreviewFrameBitmap.PixelWidth(), 1280);
    EXPECT_TRUE(texts().isEmpty());

    // The phone asks for another size: the next ticks use it.
    AppShared::PreviewFrameSize = 320;
    const size_t before = frames().size();
    // A frame already under way may still have the old width, so several are awaited and only the
    // last is checked.
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_EQ(frames().back().BitmapWidth, 320u);
    EXPECT_EQ(frames().back().BitmapHeight, 180u);
    EXPECT_GT(frames().size(), before);

    previewer->StopPreviewFrameForRemote();
    // Read right after the stop, so a frame that was still being made and arrived late would raise
    // the count.
    const size_t stopped = frames().size();
    spinFor(800ms);
    EXPECT_EQ(frames().size(), stopped);

    // A stop followed by a start: frames resume.
    previewer->StartPreviewFrameForRemote();
    EXPECT_TRUE(waitForFrames(2));
}

TEST_F(Frames, WideFrameHeightIsTruncated) {
    // Set before the camera starts, and put back when the test body ends, which is before TearDown
    // runs.
    ScopedEnv offered("PIVORA_TEST_CAMERA_FORMATS", QStringLiteral("1366x768@30/1:YUY2"));
    ASSERT_TRUE(startWithFormats());
    previewer->StartPreviewFrameForRemote();
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_EQ(frames()[0].BitmapWidth, 480u);
    EXPECT_EQ(frames()[0].BitmapHeight, 269u);
    EXPECT_EQ(decodedJpegSize(frames()[0].PreviewBitmapData), QSize(480, 269));
}

TEST_F(Frames, AWideRequestIsServedAsAskedUpToTheFrameArea) {
    ScopedEnv offered("PIVORA_TEST_CAMERA_FORMATS", QStringLiteral("640x360@30/1:YUY2"));
    ASSERT_TRUE(startWithFormats());
    AppShared::PreviewFrameSize = 5000;
    previewer->StartPreviewFrameForRemote();
    // The empty check guards back(), and waiting for the width itself passes over any earlier
    // frame of another size.
    ASSERT_TRUE(
        waitUntil([&] { return !frames().empty() && frames().back().BitmapWidth == 5000u; }, 20s));
    EXPECT_EQ(frames().back().BitmapHeight, 2812u);
    EXPECT_EQ(decodedJpegSize(frames().back().PreviewBitmapData), QSize(5000, 2812));

    // Past the area: the largest frame of the camera's shape within it.
    AppShared::PreviewFrameSize = 4294967295u;
    // The largest 32-bit width is cut to the area: at 16:9, 5461 gives a height of 3071.8, so
    // 3071.
    ASSERT_TRUE(waitUntil([&] { return frames().back().BitmapWidth == 5461u; }, 20s));
    EXPECT_EQ(frames().back().BitmapHeight, 3071u);
    EXPECT_EQ(decodedJpegSize(frames().back().PreviewBitmapData), QSize(5461, 3071));
}

TEST_F(Frames, StopFromAPoolThreadEndsTheFrames) {
    ASSERT_TRUE(startWithFormats());
    previewer->StopPreviewFrameForRemote(); // before any start: nothing to stop
    previewer->StartPreviewFrameForRemote();
    ASSERT_TRUE(waitForFrames(1));
    // The stop has to work from a thread other than the test's own, and the wanted flag must be
    // down once it returns.
    ASSERT_TRUE(runOnPoolThread([&] { previewer->StopPreviewFrameForRemote(); }));
    EXPECT_FALSE(previewer->remoteFramesWanted());
    const size_t stopped = frames().size();
    spinFor(800ms);
    EXPECT_EQ(frames().size(), stopped);
}

TEST_F(Frames, SecondStartKeepsOneTimer) {
    TestClock clock;
    ASSERT_TRUE(startWithFormats());
    // Read after the camera's start, so the differences below count just the timers that the frame
    // calls add or remove.
    const int others = clock.pending();
    previewer->StartPreviewFrameForRemote();
    previewer->StartPreviewFrameForRemote();
    EXPECT_EQ(clock.pending(), others + 1) << "frames would come at twice the rate";
    ASSERT_TRUE(waitForFrames(2));
    previewer->StopPreviewFrameForRemote();
    EXPECT_EQ(clock.pending(), others);
    const size_t stopped = frames().size();
    spinFor(800ms);
    EXPECT_EQ(frames().size(), stopped);
}

TEST_F(Frames, TicksMeasureTheRunningRecording) {
    ASSERT_TRUE(startWithFormats());
    EXPECT_TRUE(previewer->VideoTime().isNull());
    previewer->StartPreviewFrameForRemote();
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_TRUE(previewer->VideoTime().isNull()); // no recording yet
    auto start = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(start));
    // The frame ticks update VideoTime, so new frames are awaited before it is read.
    ASSERT_TRUE(waitForFrames(2));
    EXPECT_TRUE(previewer->VideoTime() == QStringLiteral("00:00") ||
                previewer->VideoTime() == QStringLiteral("00:01"))
        << previewer->VideoTime().toStdString();
    auto stop = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(stop));
    // Taken after the stop; further ticks must neither clear this time nor let it run on.
    const QString last = previewer->VideoTime();
    ASSERT_TRUE(waitForFrames(2));
    EXPECT_EQ(previewer->VideoTime(), last); // kept after the recording
}

TEST_F(Frames, CleanupStopsTheFrames) {
    ASSERT_TRUE(startWithFormats());
    previewer->StartPreviewFrameForRemote();
    ASSERT_TRUE(waitForFrames(1));
    // StopPreviewFrameForRemote is not called here: the cleanup has to end the frames by itself.
    auto cleanup = previewer->CleanupCameraAsync();
    ASSERT_TRUE(runTask(cleanup));
    EXPECT_FALSE(previewer->remoteFramesWanted());
    const size_t stopped = frames().size();
    spinFor(600ms);
    EXPECT_EQ(frames().size(), stopped);
}

} // namespace
} // namespace pivora::test
