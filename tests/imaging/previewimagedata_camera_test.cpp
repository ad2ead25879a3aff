// Camera frames to JPEG bytes, and the byte and stream conversions.
#include "imaging/PreviewImageData.h"
#include "platform/Logging.h"
#include "platform/imaging/ImageFixtures.h"
#include "support/QtTestSupport.h"

#include <QLoggingCategory>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace pivora {
namespace {

using namespace pivora::test;
using platform::BitmapAlphaMode;
using platform::BitmapPixelFormat;
using platform::SoftwareBitmap;

// A frame as the camera would deliver it, with a different colour in each quadrant so that a turn,
// a flip or a crop shows in the result.
SoftwareBitmap rgbaFrame(int width, int height) {
    return SoftwareBitmap::fromImage(quadrantImage(width, height), BitmapPixelFormat::Rgba8);
}

PreviewImageData::Stream streamOf(const QByteArray& bytes) {
    return PreviewImageData::GetBitmapStream(bytes);
}

// Reading can move the stream's position, so tests that check Position() do it before calling
// this.
QByteArray bytesOf(const PreviewImageData::MemoryStream& stream) {
    return stream->readAll();
}

TEST(CameraFrames, AreEncodedAsCompleteJpegsOfExactlyTheAskedSize) {
    struct Case {
        QSize frame, asked;
    };
    // The first and last cases keep their proportions (4:3 and 16:9). The middle one squeezes
    // 640x480 into 100x300, which tells stretching apart from cropping or adding borders.
    for (const Case& c : {Case{{640, 480}, {480, 360}}, Case{{640, 480}, {100, 300}},
                          Case{{1280, 720}, {480, 270}}}) {
        const QByteArray jpeg = run(PreviewImageData::ResizeImage(
            rgbaFrame(c.frame.width(), c.frame.height()), c.asked.width(), c.asked.height()));
        ASSERT_TRUE(isJpeg(jpeg));
        const QImage decoded = decodeWithQt(jpeg);
        EXPECT_EQ(decoded.size(), c.asked);
        // Stretched to fill: the quadrants stay where they were.
        EXPECT_TRUE(quadrantsAre(decoded, kTopLeft, kTopRight, kBottomLeft, kBottomRight));
    }
}

TEST(CameraFrames, AFrameTheEncoderRejectsGivesNull) {
    // Three ways to fail: no bitmap, a width of zero, and a height of 100000, which is more than
    // the 16-bit size fields of a JPEG can hold.
    for (auto [bitmap, w, h] :
         {std::tuple{SoftwareBitmap(), 480u, 360u}, std::tuple{rgbaFrame(64, 48), 0u, 360u},
          std::tuple{rgbaFrame(64, 48), 480u, 100000u}}) {
        const QByteArray result = run(PreviewImageData::ResizeImage(bitmap, w, h));
        // Null and not merely empty: a failed BitmapToBytes gives an empty array that is not null,
        // and callers can tell the two apart.
        EXPECT_TRUE(result.isNull());
    }
}

TEST(CameraFrames, UseTheLowPreviewQuality) {
    // Quality 35 against the default: a noisy frame shows the difference in size.
    QImage noise(320, 240, QImage::Format_RGB32);
    // Computed instead of random, so the sizes compared below are the same on each run.
    // Neighbouring pixels differ strongly, which leaves the encoder much detail to drop at a low
    // quality.
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256));
    const auto bitmap = SoftwareBitmap::fromImage(noise, BitmapPixelFormat::Rgba8);
    // The asked size is the bitmap's own, so no scaling takes part and the quality alone explains
    // the difference in length.
    const QByteArray preview = run(PreviewImageData::ResizeImage(bitmap, 320, 240));
    const QByteArray standard = run(PreviewImageData::BitmapToBytes(bitmap));
    ASSERT_FALSE(preview.isEmpty());
    EXPECT_LT(preview.size(), standard.size() * 2 / 3);
    // Exactly 35, as its quantisation table shows; the received-frame rescale uses the same.
    EXPECT_EQ(luminanceTableStart(preview), luminanceTableStartAt(35));
    // Resize2_A takes the height first here: 240, 320 writes an image 320 wide and 240 high, the
    // size of the noise image.
    const auto received = run(PreviewImageData::Resize2_A(streamOf(standard), 240, 320));
    EXPECT_EQ(luminanceTableStart(bytesOf(received)), luminanceTableStartAt(35));
}

TEST(CameraFrames, AreShrunkByAveraging) {
    // Every fourth column white: averaged into a quarter of the width, a flat grey of about 64.
    QImage stripes(640, 480, QImage::Format_RGB32);
    // Going from 640 to 160 puts four columns into one: (0 + 0 + 0 + 255) / 4 is about 64. Picking
    // single columns instead would give 0 or 255, far outside the tolerance of 8.
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, x % 4 == 3 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QByteArray jpeg = run(PreviewImageData::ResizeImage(
        SoftwareBitmap::fromImage(stripes, BitmapPixelFormat::Rgba8), 160, 120));
    const QImage decoded = decodeWithQt(jpeg);
    ASSERT_EQ(decoded.size(), QSize(160, 120));
    // One point near each end and one near the middle, so an uneven result across the picture is
    // noticed too.
    for (QPoint at : {QPoint(10, 10), QPoint(81, 60), QPoint(150, 110)})
        EXPECT_NEAR(qGray(decoded.pixel(at)), 64, 8);
}

// Records the debug messages of the imaging category while it lives.
class ImagingDebugLog {
public:
    // The list outlives the object, so it is cleared before the handler goes in; otherwise
    // messages of an earlier case would count for this one.
    ImagingDebugLog() {
        QLoggingCategory::setFilterRules(QStringLiteral("pivora.imaging.debug=true"));
        messages().clear();
        // Qt takes a plain function pointer, so the lambda cannot capture anything and has to
        // reach the list through a static function. Messages that do not match are swallowed while
        // the handler is installed, not passed on to the previous one.
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                if (type == QtDebugMsg && qstrcmp(context.category, "pivora.imaging") == 0)
                    messages() << text;
            });
    }
    ~ImagingDebugLog() {
        // The handler and the filter rules belong to the whole process, so both are put back for
        // the tests that follow.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static QStringList& messages() {
        static QStringList list;
        return list;
    }

private:
    QtMessageHandler previous;
};

TEST(DroppedFailures, AreDroppedForTheUserAndLoggedForADeveloper) {
    // `fail` triggers one failure and checks what the caller gets to see; `logged` is a part of
    // the message expected for it.
    struct Case {
        const char* logged;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"camera frame not encoded",
         [] {
             EXPECT_TRUE(run(PreviewImageData::ResizeImage(SoftwareBitmap(), 480, 360)).isNull());
         }},
        {"bitmap not encoded",
         [] {
             EXPECT_TRUE(run(PreviewImageData::BitmapToBytes(SoftwareBitmap())).isEmpty());
         }},
        {"bitmap not rescaled",
         [] {
             EXPECT_TRUE(run(PreviewImageData::ResizeImage_A(SoftwareBitmap(), 64, 48)).isNull());
         }},
        {"received frame dropped",
         [] {
             // SetPreviewData returns before its frame is handled and gives nothing to wait on,
             // unlike the other cases with run(). The wait also keeps `data` alive until the
             // message is there.
             PreviewImageData data;
             PreviewImageData::PreviewWidth = 64;
             PreviewImageData::PreviewHeight = 48;
             data.SetPreviewData(QByteArray::fromHex("ffd8ff") + "no image");
             waitUntil([] { return !ImagingDebugLog::messages().isEmpty(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        // Created anew for each case and before the failure, so the message found below belongs to
        // this case.
        ImagingDebugLog log;
        c.fail();
        ASSERT_FALSE(ImagingDebugLog::messages().isEmpty());
        EXPECT_TRUE(ImagingDebugLog::messages().join('\n').contains(c.logged))
            << ImagingDebugLog::messages().join('\n').toStdString();
    }
}

TEST(Conversions, BitmapToBytesEncodesAtTheBitmapsOwnSize) {
    const QByteArray jpeg = run(PreviewImageData::BitmapToBytes(rgbaFrame(200, 100)));
    ASSERT_TRUE(isJpeg(jpeg));
    EXPECT_EQ(decodeWithQt(jpeg).size(), QSize(200, 100));
}

TEST(Conversions, BitmapToBytesGivesAnEmptyArrayWhenEncodingFails) {
    const QByteArray result = run(PreviewImageData::BitmapToBytes(SoftwareBitmap()));
    // Failure is told by the empty length here, where ResizeImage and ResizeImage_A give null.
    EXPECT_FALSE(result.isNull());
    EXPECT_TRUE(result.isEmpty());
}

TEST(Conversions, ResizeImageAHandsItsSizeOnAsGiven) {
    // Resize2_A(640, 480) writes a JPEG 480 wide and 640 high.
    const QByteArray jpeg = run(PreviewImageData::ResizeImage_A(rgbaFrame(320, 240), 640, 480));
    ASSERT_TRUE(isJpeg(jpeg));
    EXPECT_EQ(decodeWithQt(jpeg).size(), QSize(480, 640));
    EXPECT_TRUE(run(PreviewImageData::ResizeImage_A(SoftwareBitmap(), 640, 480)).isNull());
}

TEST(Conversions, Resize2BTurnsAQuarterCounterClockwise) {
    // The picture turns but the output keeps 640x480, so the turned content is stretched to fit.
    // The old top right lands at the top left and the old top left at the bottom left.
    const auto out = run(PreviewImageData::Resize2_B(
        streamOf(encodeWithQt(quadrantImage(640, 480), "png")), 640, 480));
    EXPECT_EQ(out->Position(), 0u);
    const QImage decoded = decodeWithQt(bytesOf(out));
    EXPECT_EQ(decoded.size(), QSize(640, 480));
    EXPECT_TRUE(quadrantsAre(decoded, kTopRight, kBottomRight, kTopLeft, kBottomLeft));
}

TEST(Conversions, Resize2AndRotateLeaveTheirStreamsReadableFromTheStart) {
    const auto resized = run(
        PreviewImageData::Resize2_A(streamOf(encodeWithQt(quadrantImage(64, 48), "jpeg")), 64, 48));
    EXPECT_EQ(resized->Position(), 0u);
    EXPECT_EQ(decodeWithQt(bytesOf(resized)).size(), QSize(48, 64));
    // Rotate gets the stream after bytesOf has read it, so it must not depend on where the last
    // reader stopped. The 48x64 image turns into 64x48.
    const auto turned =
        run(PreviewImageData::Rotate(resized, platform::BitmapRotation::Clockwise90Degrees));
    EXPECT_EQ(turned->Position(), 0u);
    EXPECT_EQ(decodeWithQt(bytesOf(turned)).size(), QSize(64, 48));
}

TEST(Conversions, GetBitmapAsyncShowsTheImageOrFaults) {
    const auto image =
        run(PreviewImageData::GetBitmapAsync(encodeWithQt(quadrantImage(120, 80), "png")));
    EXPECT_EQ(image->PixelWidth(), 120);
    EXPECT_TRUE(quadrantsAre(image->image(), kTopLeft, kTopRight, kBottomLeft, kBottomRight));

    // The error arrives through the returned task. GetBitmapFromBytes, tested below, throws
    // straight from the call.
    EXPECT_TRUE(faultsWith<platform::ImagingError>(
        PreviewImageData::GetBitmapAsync(QByteArray("no image at all"))));
}

TEST(Conversions, GetBitmapFromBytesNeedsThePreviewImage) {
    // PreviewImage is static and may still hold a bitmap from an earlier test. It is reset here to
    // get the failing case and again at the end so that nothing is left behind.
    PreviewImageData::PreviewImage.reset();
    const QByteArray png = encodeWithQt(quadrantImage(30, 20), "png");
    EXPECT_THROW(PreviewImageData::GetBitmapFromBytes(png), platform::ImagingError);
    PreviewImageData::PreviewImage = std::make_shared<platform::BitmapImage>();
    PreviewImageData::GetBitmapFromBytes(png);
    EXPECT_EQ(PreviewImageData::PreviewImage->image().size(), QSize(30, 20));
    PreviewImageData::PreviewImage.reset();
}

} // namespace
} // namespace pivora
