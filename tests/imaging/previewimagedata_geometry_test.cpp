// Scaled crops, proportional rescales and thumbnails.
#include "imaging/PreviewImageData.h"
#include "platform/imaging/ImageFixtures.h"
#include "support/QtTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

namespace pivora {
namespace {

using namespace pivora::test;

// Each pixel names its own place: red = x / step, green = y / step (so a scale of 0.5 keeps it
// exact enough to find a crop's origin).
QImage coordinateImage(int width, int height, int step = 4) {
    // Colour channels wrap at 256, so places stay distinct only up to 256 * step pixels: 1024 with
    // the default step, 512 with a step of 2.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x / step) % 256, (y / step) % 256, 0));
    return image;
}

PreviewImageData::Stream pngStream(const QImage& image) {
    return PreviewImageData::GetBitmapStream(encodeWithQt(image, "png"));
}

// The unscaled coordinate that a crop's first pixel came from, from its colour.
QPoint originOf(const platform::WriteableBitmap& bitmap) {
    // The remainder of the division by 4 is lost: a pixel at y = 50 has green 12 and reads back as
    // 48.
    const QColor c = bitmap.image().pixelColor(0, 0);
    return QPoint(c.red() * 4, c.green() * 4);
}

// Start and size are given in unscaled pixels and shrink with the image: at 0.5, a 64 x 48 crop
// comes out as 32 x 24. A scale that is not finite counts as 1.
TEST(CroppedBitmap, ScalesMovesBackAndCuts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double scale;
        QPointF start;
        QSize expectedSize;
        QPoint expectedOrigin; // in unscaled pixels
    };
    // The last start that fits 64 x 48 into 640 x 480 is (576, 432), so (600, 450) is moved back
    // to it. The 1e12 row would overflow if it were turned into an int before the limit is
    // applied.
    for (const Case& c : {
             Case{nan, {100, 50}, {64, 48}, {100, 50}}, Case{inf, {100, 50}, {64, 48}, {100, 50}},
             Case{1.0, {100, 50}, {64, 48}, {100, 50}}, Case{0.5, {100, 50}, {32, 24}, {100, 50}},
             Case{1.0, {600, 450}, {64, 48}, {576, 432}}, // moved back inside
             Case{1.0, {-40, -8}, {64, 48}, {0, 0}},      // negative counts as 0
             Case{1.0, {1e12, 0}, {64, 48}, {576, 0}},    // past the 32-bit range, moved back
         }) {
        SCOPED_TRACE(c.scale);
        const auto bitmap = run(PreviewImageData::GetCroppedBitmapAsync(
            pngStream(coordinateImage(640, 480)), c.start, QSizeF(64, 48), c.scale));
        ASSERT_EQ(QSize(bitmap->PixelWidth(), bitmap->PixelHeight()), c.expectedSize);
        const QPoint origin = originOf(*bitmap);
        // Two steps of 4 are allowed: one for the division in coordinateImage, the rest for pixels
        // mixed by scaling.
        EXPECT_LE(std::abs(origin.x() - c.expectedOrigin.x()), 8);
        EXPECT_LE(std::abs(origin.y() - c.expectedOrigin.y()), 8);
    }
}

// Moving the start back cannot help here: 100 is wider than 64, and at 0.5 the 80 becomes 40
// against a scaled width of 32.
TEST(CroppedBitmap, ACropLargerThanTheScaledImageFails) {
    EXPECT_TRUE(faultsWith<platform::ImagingError>(PreviewImageData::GetCroppedBitmapAsync(
        pngStream(coordinateImage(64, 48)), QPointF(0, 0), QSizeF(100, 10), 1.0)));
    EXPECT_TRUE(faultsWith<platform::ImagingError>(PreviewImageData::GetCroppedBitmapAsync(
        pngStream(coordinateImage(64, 48)), QPointF(0, 0), QSizeF(80, 10), 0.5)));
}

// The short side follows in proportion: 720 * 480 / 1280 = 270. With orientation 6 the sides are
// judged as they are shown, 720 x 1280, yet the file comes out in its stored layout, 480 x 270.
TEST(ProportionalResize, GivesTheLongerOrientedSideTheRequestedSize) {
    struct Case {
        QSize stored;
        int orientation;
        QSize expected;
    };
    for (const Case& c : {Case{{1280, 720}, 1, {480, 270}}, Case{{720, 1280}, 1, {270, 480}},
                          Case{{500, 500}, 1, {480, 480}},
                          // Oriented 720 x 1280: 270 x 480 pixels, turned 270 degrees.
                          Case{{1280, 720}, 6, {480, 270}}}) {
        SCOPED_TRACE(c.orientation);
        QByteArray jpeg = encodeWithQt(quadrantImage(c.stored.width(), c.stored.height()), "jpeg");
        if (c.orientation != 1)
            jpeg = withExifOrientation(jpeg, c.orientation);
        const auto out =
            run(PreviewImageData::Resize(PreviewImageData::GetBitmapStream(jpeg), 480));
        EXPECT_EQ(out->Position(), 0u);
        const QImage decoded = decodeWithQt(out->readAll());
        EXPECT_EQ(decoded.size(), c.expected);
        // Size alone cannot tell a turn of 90 degrees from one of 270, so the corners are compared
        // too.
        if (c.orientation == 6) {
            // Turned clockwise by the tag, then back by the encoder: as stored.
            EXPECT_TRUE(quadrantsAre(decoded, kTopLeft, kTopRight, kBottomLeft, kBottomRight));
        }
    }
}

TEST(ProportionalResize, ARequestedSideOfZeroFails) {
    EXPECT_TRUE(faultsWith<platform::ImagingError>(PreviewImageData::Resize(
        PreviewImageData::GetBitmapStream(encodeWithQt(quadrantImage(64, 48), "png")), 0)));
}

// A fresh directory per test lets names repeat between tests and makes the file counts below
// exact.
class Thumbnails : public ::testing::Test {
protected:
    // The QFile closes when this returns, so the bytes are written out before the code under test
    // opens the path. An existing file is truncated, which lets a loop reuse its names.
    platform::StorageFile write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return platform::StorageFile(file.fileName());
    }
    // A file that cannot be opened reads as empty, so a deleted target fails the comparison with
    // its old content.
    static QByteArray read(const platform::StorageFile& file) {
        QFile f(file.Path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

// 1280 x 720 becomes 177 x 100 (177.8 cut down), and the square starts at (177 - 100) / 2 = 38,
// again rounded down.
TEST_F(Thumbnails, ScaleTheShorterSideAndCutTheCentredSquare) {
    struct Case {
        QSize source, scaled;
        QPoint cut; // in the scaled image
    };
    for (const Case& c :
         {Case{{1280, 720}, {177, 100}, {38, 0}}, Case{{160, 160}, {100, 100}, {0, 0}},
          Case{{300, 600}, {100, 200}, {0, 50}}}) {
        SCOPED_TRACE(c.source.width());
        const auto source =
            write("source.png",
                  encodeWithQt(coordinateImage(c.source.width(), c.source.height(), 2), "png"));
        const auto target = write("thumb.png", "old content");
        const auto result = run(PreviewImageData::CreateThumbnaiImage(source, 100, target));
        EXPECT_EQ(result.Path(), target.Path());
        const QByteArray bytes = read(target);
        EXPECT_TRUE(bytes.startsWith("\x89PNG")); // the source's format
        const QImage thumb = decodeWithQt(bytes);
        ASSERT_EQ(thumb.size(), QSize(100, 100));
        // The source place under the centre of the thumbnail's first pixel: close enough to
        // tell the cut and the scaled size from their neighbours.
        const double sx = (c.cut.x() + 0.5) * c.source.width() / c.scaled.width() - 0.5;
        const double sy = (c.cut.y() + 0.5) * c.source.height() / c.scaled.height() - 0.5;
        const QColor first = thumb.pixelColor(0, 0);
        // For 1280 x 720, sx is 38.5 * 1280 / 177 - 0.5, about 278. A cut one pixel further right
        // would give about 285, well outside the tolerance of 3.
        EXPECT_NEAR(first.red() * 2, sx, 3);
        EXPECT_NEAR(first.green() * 2, sy, 3);
    }
}

// The shorter side decides: at 100 or less nothing is scaled, and 200 x 100 is not even cut
// square. Comparing whole files would show a re-encoding that changed the bytes.
TEST_F(Thumbnails, SmallSourcesAreCopiedUnchanged) {
    for (QSize size : {QSize(200, 100), QSize(100, 50), QSize(100, 100)}) {
        const QByteArray png = encodeWithQt(coordinateImage(size.width(), size.height()), "png");
        const auto source = write("small.png", png);
        const auto target = write("copy.png", "old content");
        const auto result = run(PreviewImageData::CreateThumbnaiImage(source, 100, target));
        EXPECT_EQ(result.Path(), target.Path());
        EXPECT_EQ(read(target), png);
    }
}

TEST_F(Thumbnails, ARequestedSideBelowOneIsRefusedAndTheTargetKept) {
    const auto source = write("source.png", encodeWithQt(coordinateImage(300, 200), "png"));
    const auto target = write("thumb.png", "old content");
    for (int side : {0, -5}) {
        EXPECT_TRUE(faultsWith<std::invalid_argument>(
            PreviewImageData::CreateThumbnaiImage(source, side, target)));
        EXPECT_EQ(read(target), "old content");
    }
    // Before any file is opened: a missing source is not what fails.
    const platform::StorageFile missing(dir.filePath("missing.png"));
    EXPECT_TRUE(faultsWith<std::invalid_argument>(
        PreviewImageData::CreateThumbnaiImage(missing, 0, target)));
    // Hidden files are counted so that a leftover temporary file would show; the two are
    // source.png and thumb.png.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(Thumbnails, AnUndecodableSourceFaultsAndLeavesTheTarget) {
    const auto source = write("source.png", "not an image");
    const auto target = write("thumb.png", "old content");
    EXPECT_TRUE(faultsWith<platform::ImagingError>(
        PreviewImageData::CreateThumbnaiImage(source, 100, target)));
    EXPECT_EQ(read(target), "old content");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

} // namespace
} // namespace pivora
