// Received frames: scaling to the header size, the rotate switch, failures, handlers, limits.
#include "imaging/PreviewImageData.h"
#include "platform/imaging/ImageFixtures.h"
#include "platform/imaging/ImagingPool.h"
#include "protocol/AppShared.h"
#include "support/HeldPool.h"
#include "support/QtTestSupport.h"

#include <QDir>
#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pivora {
namespace {

using namespace pivora::test;

// One imaging thread for the test's length.
struct OneImagingThread {
    QThreadPool* pool = platform::imagingPool();
    int threads = pool->maxThreadCount();
    OneImagingThread() { pool->setMaxThreadCount(1); }
    ~OneImagingThread() { pool->setMaxThreadCount(threads); }
};

// Every thread of the process on one CPU for the test's length; threads started meanwhile
// inherit it. Where one CPU runs both, a pool thread woken by the UI thread often finishes its
// work before the UI thread runs again.
struct OneCpu {
    cpu_set_t saved;
    OneCpu() {
        sched_getaffinity(0, sizeof(saved), &saved);
        int cpu = 0;
        while (!CPU_ISSET(cpu, &saved))
            ++cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        applyToEveryThread(one);
    }
    ~OneCpu() { applyToEveryThread(saved); }
    static void applyToEveryThread(const cpu_set_t& set) {
        for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs))
            if (const int tid = task.toInt(); tid > 0)
                sched_setaffinity(tid, sizeof(set), &set);
    }
};

// Frames of the phone's shape made on the UI thread and, just past the bound, on the pool.
constexpr QSize kSmall(64, 48);
constexpr QSize kLarge(648, 486);
static_assert(quint64(kLarge.width()) * kLarge.height() > platform::kInlineImagingPixels);

// The display bitmaps, the last frame data, the header size and the rotate switch are shared by
// the whole process, so a test starts by clearing what the one before it may have left.
class ReceivedFrames : public ::testing::Test {
protected:
    void SetUp() override {
        PreviewImageData::PreviewImage.reset();
        PreviewImageData::RotatedImage.reset();
        PreviewImageData::PreviewData = QByteArray();
        AppShared::PreviewRotate = false;
        // One bitmap object displays successive frames, so its picture is copied out at once; a
        // later frame would replace it. The bare pointers are kept for comparing identity and own
        // nothing.
        data.PreviewEvent.add(
            [this](PreviewImageData* sender, const PreviewImageData::PreviewEventArgs& args) {
                EXPECT_EQ(sender, &data);
                shown.push_back(args.PreviewImage->image());
                images.push_back(args.PreviewImage.get());
            });
    }
    void TearDown() override {
        AppShared::PreviewRotate = false;
        // Let chains still in flight end before the next test resets the statics.
        spinFor(50ms);
    }

    // The header size travels through statics, so it has to be set before SetPreviewData, which
    // takes it along with the frame.
    void send(const QByteArray& frame, int width, int height) {
        PreviewImageData::PreviewWidth = width;
        PreviewImageData::PreviewHeight = height;
        data.SetPreviewData(frame);
    }

    PreviewImageData data;
    std::vector<QImage> shown;
    std::vector<platform::BitmapImage*> images;
};

TEST_F(ReceivedFrames, SwitchOffShowsTheFrameAtTheHeaderSize) {
    send(encodeWithQt(quadrantImage(640, 480), "jpeg"), 640, 480);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0].size(), QSize(640, 480));
    EXPECT_TRUE(quadrantsAre(shown[0], kTopLeft, kTopRight, kBottomLeft, kBottomRight));
    // The event hands out RotatedImage even with the switch off, so both settings share one
    // display bitmap.
    EXPECT_EQ(images[0], PreviewImageData::RotatedImage.get());
}

TEST_F(ReceivedFrames, SwitchOnTurnsAQuarterCounterClockwiseAtTheHeaderSize) {
    AppShared::PreviewRotate = true;
    send(encodeWithQt(quadrantImage(640, 480), "jpeg"), 640, 480);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    // The turn does not swap the size: the picture is turned and then fills the 640x480 of the
    // header.
    EXPECT_EQ(shown[0].size(), QSize(640, 480));
    // What was on the right is now on top.
    EXPECT_TRUE(quadrantsAre(shown[0], kTopRight, kBottomRight, kTopLeft, kBottomLeft));
}

TEST_F(ReceivedFrames, SwitchOnWithASquareFrameIsAnExactTurn) {
    // A mark in the top-left corner only: after the turn it sits at the bottom left.
    QImage frame(200, 200, QImage::Format_RGB32);
    frame.fill(Qt::black);
    // The temporary painter ends with this statement, so the mark is finished before the frame is
    // encoded.
    QPainter(&frame).fillRect(0, 0, 50, 50, Qt::white);
    AppShared::PreviewRotate = true;
    // PNG is lossless, so the frame arrives with sharp edges and the checks close to them stay
    // meaningful.
    send(encodeWithQt(frame, "png"), 200, 200);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    const QImage& out = shown[0];
    ASSERT_EQ(out.size(), QSize(200, 200));
    // A quarter turn counter-clockwise takes (x, y) to (y, 199 - x), so the middle of the mark
    // moves from about (25, 25) to about (25, 175).
    EXPECT_TRUE(near(out.pixelColor(25, 175), Qt::white));
    EXPECT_TRUE(near(out.pixelColor(25, 25), Qt::black));
    EXPECT_TRUE(near(out.pixelColor(175, 175), Qt::black));
    // The mark keeps its square shape: its edge is where it was, 50 pixels in.
    EXPECT_TRUE(near(out.pixelColor(44, 156), Qt::white));
    // The turned mark covers x from 0 to 49 and y from 150 to 199. These two points lie just
    // beyond its right and top edges, while (44, 156) above lies just inside both.
    EXPECT_TRUE(near(out.pixelColor(56, 175), Qt::black));
    EXPECT_TRUE(near(out.pixelColor(25, 144), Qt::black));
}

TEST_F(ReceivedFrames, AFrameIsScaledToAHeaderSizeOfOtherProportions) {
    send(encodeWithQt(quadrantImage(320, 240), "jpeg"), 100, 300);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0].size(), QSize(100, 300));
    EXPECT_TRUE(quadrantsAre(shown[0], kTopLeft, kTopRight, kBottomLeft, kBottomRight));
}

TEST_F(ReceivedFrames, PngBmpAndGifFramesAreShown) {
    for (const char* format : {"png", "bmp", "gif"}) {
        SCOPED_TRACE(format);
        shown.clear();
        // Qt reads GIF but cannot write it, so that frame comes from a fixture of its own.
        const QByteArray frame = QByteArray(format) == "gif"
                                     ? quadrantGif(160, 120)
                                     : encodeWithQt(quadrantImage(160, 120), format);
        send(frame, 160, 120);
        ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
        EXPECT_TRUE(quadrantsAre(shown[0], kTopLeft, kTopRight, kBottomLeft, kBottomRight));
    }
}

TEST_F(ReceivedFrames, TheExifOrientationOfAFrameIsApplied) {
    // Orientation 6: the stored image is shown turned 90 degrees clockwise.
    const QByteArray frame = withExifOrientation(encodeWithQt(quadrantImage(320, 240), "jpeg"), 6);
    // The stored 320x240 image becomes 240x320 once turned, so the header names the turned size. A
    // clockwise turn brings the stored bottom left to the top left.
    send(frame, 240, 320);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0].size(), QSize(240, 320));
    EXPECT_TRUE(quadrantsAre(shown[0], kBottomLeft, kTopLeft, kBottomRight, kTopRight));
}

TEST_F(ReceivedFrames, BytesThatAreNoImageAreDroppedAndTheNextFrameIsShown) {
    send(QByteArray::fromHex("ffd8ff") + "this is no image", 640, 480);
    // Both bitmaps are created during the call itself, before decoding, so they exist even for a
    // frame that turns out to be broken.
    EXPECT_TRUE(PreviewImageData::PreviewImage);
    EXPECT_TRUE(PreviewImageData::RotatedImage);
    // That nothing is shown can be checked only by giving the frame enough time to fail.
    spinFor(200ms);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(PreviewImageData::RotatedImage->image().isNull());

    send(encodeWithQt(quadrantImage(64, 48), "jpeg"), 64, 48);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0].size(), QSize(64, 48));
}

TEST_F(ReceivedFrames, EveryFrameAfterABrokenJpegIsShownOnAOneThreadPool) {
    // Each broken frame is decoded on the thread that decodes the next: a small one on this
    // thread, a large one on the one imaging thread.
    OneImagingThread oneThread;
    for (const QSize size : {kSmall, kLarge}) {
        const QByteArray good = encodeWithQt(quadrantImage(size.width(), size.height()), "jpeg");
        for (const BrokenJpeg& bad : brokenJpegs(good)) {
            SCOPED_TRACE(std::string(bad.name) + " of " + std::to_string(size.width()));
            shown.clear();
            send(bad.bytes, size.width(), size.height());
            send(good, size.width() / 2, size.height() / 2);
            ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
            EXPECT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown.back().size(), size / 2);
            EXPECT_TRUE(quadrantsAre(shown.back(), kTopLeft, kTopRight, kBottomLeft, kBottomRight));
        }
    }
}

TEST_F(ReceivedFrames, AFailedFrameLeavesTheLastImage) {
    send(encodeWithQt(quadrantImage(64, 48), "jpeg"), 64, 48);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    send(QByteArray("garbage"), 64, 48);
    spinFor(200ms);
    EXPECT_EQ(shown.size(), 1u);
    // The failed frame must not clear the display bitmap, so the last good picture stays on
    // screen.
    EXPECT_EQ(PreviewImageData::RotatedImage->image().size(), QSize(64, 48));
}

TEST_F(ReceivedFrames, TheCallersArrayIsCopied) {
    QByteArray frame = encodeWithQt(quadrantImage(64, 48), "jpeg");
    send(frame, 64, 48);
    EXPECT_EQ(PreviewImageData::PreviewData, frame);
    // Plain assignment of a QByteArray would share the buffer and give equal addresses. Different
    // addresses prove that the bytes themselves were copied.
    EXPECT_NE(PreviewImageData::PreviewData.constData(), frame.constData());
    frame.fill('\0'); // the chain works from its own copy
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0].size(), QSize(64, 48));
}

TEST_F(ReceivedFrames, ZeroNegativeOrOversizedHeaderSizesDropTheFrame) {
    const QByteArray frame = encodeWithQt(quadrantImage(64, 48), "jpeg");
    // The smallest 32-bit value has no positive counterpart, so negating it or multiplying it
    // overflows; a size check has to refuse it before doing such arithmetic.
    constexpr int kMin = std::numeric_limits<int32_t>::min();
    for (const bool rotate : {false, true}) {
        AppShared::PreviewRotate = rotate;
        // The product alone does not decide: -1 by -1 gives a harmless looking 1, so the signs
        // count as well. The area limit is 16777216 pixels, and 4097 by 4096 exceeds it by 4096.
        // At 100000 by 100 the area is within the limit and the width is what is refused.
        for (auto [w, h] :
             {std::pair{0, 48}, std::pair{64, 0}, std::pair{-64, 48}, std::pair{64, -1},
              std::pair{kMin, 48}, std::pair{64, kMin}, std::pair{-1, -1}, std::pair{4097, 4096},
              std::pair{4096, 4097}, std::pair{65536, 257}, std::pair{100000, 100},
              // Within the area, but wider than the rescaled JPEG can be.
              std::pair{65501, 16}}) {
            send(frame, w, h);
            spinFor(30ms); // so no row is dropped for want of a free chain instead
        }
    }
    spinFor(200ms);
    EXPECT_TRUE(shown.empty());
    // Every dropped chain gave its place back.
    AppShared::PreviewRotate = false;
    // If the dropped frames had kept their places among the chains in flight, this one would find
    // none free and would not be shown.
    send(frame, 64, 48);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
}

TEST_F(ReceivedFrames, ALongThinFrameWithinTheAreaIsShown) {
    const QByteArray frame = encodeWithQt(quadrantImage(64, 48), "jpeg");
    for (const bool rotate : {false, true}) {
        AppShared::PreviewRotate = rotate;
        // A side may be longer than 4096 as long as the area fits: 4100 by 60 is just 246000
        // pixels. The width of 65500 is the last one accepted, as 65501 is refused in the test
        // above.
        for (QSize size : {QSize(4100, 60), QSize(60, 4100), QSize(65500, 16)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(rotate ? "turned" : "")
                             .toStdString());
            shown.clear();
            send(frame, size.width(), size.height());
            ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
            EXPECT_EQ(shown[0].size(), size);
        }
    }
}

TEST_F(ReceivedFrames, AFrameOfTheWholeAreaIsShown) {
    // 8192 by 2048 is exactly the limit, so the limit itself is still allowed. The assertion below
    // breaks the build if the constant changes and this size no longer sits on the edge.
    send(encodeWithQt(quadrantImage(64, 48), "jpeg"), 8192, 2048);
    static_assert(8192ull * 2048 == PreviewImageData::kMaxFramePixels);
    // Scaling and encoding almost 17 million pixels takes far longer than the small frames, hence
    // the long deadline.
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }, 30s));
    EXPECT_EQ(shown[0].size(), QSize(8192, 2048));
    EXPECT_TRUE(quadrantsAre(shown[0], kTopLeft, kTopRight, kBottomLeft, kBottomRight));
}

TEST_F(ReceivedFrames, AThrowingHandlerIsSwallowedAndLaterFramesGoOn) {
    int calls = 0;
    // Added after the fixture's handler and kept for both frames. The second frame shows that the
    // exception neither ended the chain's bookkeeping nor removed the handlers.
    data.PreviewEvent.add([&](PreviewImageData*, const PreviewImageData::PreviewEventArgs&) {
        ++calls;
        throw std::runtime_error("handler failed");
    });
    const QByteArray frame = encodeWithQt(quadrantImage(64, 48), "jpeg");
    send(frame, 64, 48);
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    send(frame, 32, 24);
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].size(), QSize(32, 24));
}

TEST_F(ReceivedFrames, WithoutSubscribersTheBitmapIsStillLoaded) {
    PreviewImageData alone;
    PreviewImageData::PreviewWidth = 64;
    PreviewImageData::PreviewHeight = 48;
    alone.SetPreviewData(encodeWithQt(quadrantImage(64, 48), "jpeg"));
    // No event reports to this test, so it watches the static bitmap instead. SetUp has reset it,
    // so a picture found here comes from this frame.
    ASSERT_TRUE(waitUntil([&] {
        return PreviewImageData::RotatedImage && !PreviewImageData::RotatedImage->image().isNull();
    }));
    EXPECT_EQ(PreviewImageData::RotatedImage->PixelWidth(), 64);
}

TEST_F(ReceivedFrames, EachChainKeepsTheSwitchAndSizeItStartedWith) {
    const QByteArray frame = encodeWithQt(quadrantImage(64, 48), "jpeg");
    send(frame, 64, 48);
    // The switch and the size change while the first frame is still on its way. A chain that read
    // the statics late would turn the first frame or scale it to 32x24.
    AppShared::PreviewRotate = true;
    send(frame, 32, 24);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 2; }));
    // One display bitmap for every frame, rotated or not.
    EXPECT_EQ(images[0], images[1]);
    std::vector<QSize> sizes{shown[0].size(), shown[1].size()};
    // The chains run side by side and may finish in either order, so the results are sorted by
    // width before they are compared.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes[0], QSize(32, 24));
    EXPECT_EQ(sizes[1], QSize(64, 48));
    for (const QImage& image : shown) {
        // The width tells which frame this is: 64 was sent with the switch off, 32 with it on.
        if (image.width() == 64)
            EXPECT_TRUE(quadrantsAre(image, kTopLeft, kTopRight, kBottomLeft, kBottomRight));
        else
            EXPECT_TRUE(quadrantsAre(image, kTopRight, kBottomRight, kTopLeft, kBottomLeft));
    }
}

TEST_F(ReceivedFrames, FramesBeyondTheChainsInFlightAreDropped) {
    const QByteArray frame = encodeWithQt(quadrantImage(kLarge.width(), kLarge.height()), "jpeg");
    const auto sendLarge = [&] {
        send(frame, kLarge.width(), kLarge.height());
    };
    {
        // With the decoding threads taken, every chain is still waiting for its decoder when
        // the later frames arrive, however fast the pool would otherwise be.
        HeldPool decoding(platform::imagingPool());
        ASSERT_TRUE(decoding.held());
        for (int i = 0; i < PreviewImageData::kMaxChainsInFlight + 3; ++i)
            sendLarge();
        ASSERT_TRUE(shown.empty());
    }
    ASSERT_TRUE(
        waitUntil([&] { return int(shown.size()) == PreviewImageData::kMaxChainsInFlight; }));
    spinFor(200ms);
    EXPECT_EQ(int(shown.size()), PreviewImageData::kMaxChainsInFlight);
    // Once they are done, frames are taken again.
    sendLarge();
    ASSERT_TRUE(
        waitUntil([&] { return int(shown.size()) == PreviewImageData::kMaxChainsInFlight + 1; }));
}

// A small frame, turned or not, costs the pool nothing: it is shown while every imaging thread
// is busy, from the next turn of the event loop.
TEST_F(ReceivedFrames, ASmallFrameIsMadeWithoutThePool) {
    const QByteArray frame = encodeWithQt(quadrantImage(kSmall.width(), kSmall.height()), "jpeg");
    HeldPool decoding(platform::imagingPool());
    ASSERT_TRUE(decoding.held());
    for (const bool rotate : {false, true}) {
        AppShared::PreviewRotate = rotate;
        shown.clear();
        send(frame, kSmall.width(), kSmall.height());
        EXPECT_TRUE(shown.empty());
        ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }, 5s));
        EXPECT_EQ(shown[0].size(), kSmall);
    }
}

// The pool may finish every step before the chain awaits it; the chain must still not raise
// its event before SetPreviewData has returned.
// A small frame's steps all run inside the call, on this thread.
TEST_F(ReceivedFrames, SetPreviewDataReturnsBeforeTheFrameIsReported) {
    OneImagingThread oneThread;
    OneCpu oneCpu;
    bool setting = false;
    int raisedInside = 0;
    data.PreviewEvent.add([&](PreviewImageData*, const PreviewImageData::PreviewEventArgs&) {
        raisedInside += setting ? 1 : 0;
    });
    struct Row {
        QSize size;
        int frames;
    };
    for (const Row& row : {Row{{16, 12}, 100}, Row{kLarge, 10}}) {
        const QByteArray frame =
            encodeWithQt(quadrantImage(row.size.width(), row.size.height()), "jpeg");
        for (const bool rotate : {false, true}) {
            AppShared::PreviewRotate = rotate;
            for (int i = 0; i < row.frames; ++i) {
                shown.clear();
                setting = true;
                send(frame, row.size.width(), row.size.height());
                setting = false;
                ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
            }
        }
    }
    EXPECT_EQ(raisedInside, 0);
}

TEST_F(ReceivedFrames, AChainOutlivingItsInstanceRaisesNothing) {
    int calls = 0;
    {
        // Destroyed at the end of this block, right after the frame is handed over and before this
        // thread handles events again.
        PreviewImageData gone;
        gone.PreviewEvent.add(
            [&](PreviewImageData*, const PreviewImageData::PreviewEventArgs&) { ++calls; });
        PreviewImageData::PreviewWidth = 64;
        PreviewImageData::PreviewHeight = 48;
        gone.SetPreviewData(encodeWithQt(quadrantImage(64, 48), "jpeg"));
    }
    // The chain still loads the static bitmap, which SetPreviewData created during the call, so
    // the pointer is set by now. A loaded picture proves that the chain ran on without its
    // instance.
    ASSERT_TRUE(waitUntil([&] { return !PreviewImageData::RotatedImage->image().isNull(); }));
    // An event raised just after the bitmap was loaded would still arrive within this time.
    spinFor(50ms);
    EXPECT_EQ(calls, 0);
}

TEST(PreviewEventHandlers, AddedFromManyThreadsAtOnceAreAllKept) {
    PreviewImageData data;
    // Atomic, although the handlers run from the single invoke below, after the threads have
    // ended.
    std::atomic<int> calls = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The four threads add 200 handlers each, without any lock of their own, so the event has
        // to protect its list.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                data.PreviewEvent.add(
                    [&](PreviewImageData*, const PreviewImageData::PreviewEventArgs&) { ++calls; });
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The handlers ignore their arguments, so a null image will do. One call raises the counter
    // once per kept handler: 4 times 200 is 800, and a lost one would leave it lower.
    data.PreviewEvent.invoke(&data, PreviewImageData::PreviewEventArgs(nullptr));
    EXPECT_EQ(calls, 800);
}

} // namespace
} // namespace pivora
