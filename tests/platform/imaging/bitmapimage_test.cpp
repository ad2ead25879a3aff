// The display bitmap: loads that decode off the calling thread, failures, lifetime, decoding at
// the size the picture is drawn.
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/ImageFixtures.h"
#include "support/CameraPicture.h"

#include <gtest/gtest.h>
#include <memory>

namespace pivora::platform {
namespace {

using namespace pivora::test;

TEST(DisplayBitmap, AnAsynchronousLoadShowsTheImageOnlyOnceItsWaitEnds) {
    BitmapImage bitmap;
    int changes = 0;
    QObject::connect(&bitmap, &BitmapImage::sourceChanged, [&] { ++changes; });
    auto load = bitmap.SetSourceAsync(encodeWithQt(quadrantImage(60, 40), "png"));
    // The decode runs elsewhere: nothing is shown while the load still waits for it (a pool
    // that is done first ends the load at once).
    EXPECT_TRUE(bitmap.image().isNull() || load.isReady());
    EXPECT_EQ(changes, load.isReady() ? 1 : 0);
    ASSERT_TRUE(runTask(load));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(bitmap.image().size(), QSize(60, 40));
    EXPECT_TRUE(quadrantsAre(bitmap.image(), kTopLeft, kTopRight, kBottomLeft, kBottomRight));
}

TEST(DisplayBitmap, AFailedLoadKeepsWhatItShowed) {
    BitmapImage bitmap;
    bitmap.SetSource(streamAtEnd(encodeWithQt(quadrantImage(60, 40), "png")));
    // The awaited and the direct load must fail with the same exception type, and neither may
    // clear the 60 x 40 picture.
    EXPECT_TRUE(faultsWith<ImagingError>(bitmap.SetSourceAsync(QByteArray("no image"))));
    EXPECT_THROW(bitmap.SetSource(streamAtEnd(QByteArray("no image"))), ImagingError);
    EXPECT_EQ(bitmap.image().size(), QSize(60, 40));
}

TEST(DisplayBitmap, ABitmapGoneBeforeItsLoadEndsIsNotTouched) {
    auto bitmap = std::make_unique<BitmapImage>();
    auto load = bitmap->SetSourceAsync(encodeWithQt(quadrantImage(600, 400), "png"));
    // The task now outlives its bitmap and must still run to its end.
    bitmap.reset();
    EXPECT_TRUE(runTask(load));
}

// Shading and fine detail, which a decode at another size could lose.
QImage scene(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb(x * 255 / width, y * 255 / height, (x / 3 + y / 3) % 2 * 60 + 100));
    return image;
}

// Fitted into the box keeping its aspect, shrunk (by a reduced decode at half the size or
// less), enlarged or as it is; close to the full image scaled there, which still comes whole
// when asked for.
TEST(DisplayBitmap, WithADisplayBoxAJpegIsDecodedAtTheSizeItIsDrawn) {
    const QByteArray jpeg = encodeWithQt(scene(640, 480), "jpeg", 90);
    struct Row {
        QSize box, drawn;
    };
    for (const Row& row : {Row{{300, 300}, {300, 225}}, Row{{600, 400}, {533, 400}},
                           Row{{1000, 1000}, {1000, 750}}, Row{{640, 480}, {640, 480}}}) {
        SCOPED_TRACE(row.box.width());
        BitmapImage bitmap;
        bitmap.setDisplayBox(row.box);
        auto load = bitmap.SetSourceAsync(jpeg);
        ASSERT_TRUE(runTask(load));
        const QImage drawn = bitmap.imageDrawnAt(row.drawn);
        ASSERT_EQ(drawn.size(), row.drawn);
        // A pixel off is the same size rounded apart (a fractional display scale); two are not.
        EXPECT_EQ(bitmap.imageDrawnAt(row.drawn - QSize(1, 0)).size(), row.drawn);
        EXPECT_EQ(bitmap.imageDrawnAt(row.drawn + QSize(0, 1)).size(), row.drawn);
        EXPECT_TRUE(bitmap.imageDrawnAt(row.drawn - QSize(2, 0)).isNull());
        EXPECT_EQ(QSize(bitmap.PixelWidth(), bitmap.PixelHeight()), QSize(640, 480));
        const QImage full = bitmap.image();
        ASSERT_EQ(full.size(), QSize(640, 480));
        EXPECT_GE(
            psnr(drawn, full.scaled(row.drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
            35.0);
    }
}

// A JPEG stored turned, and any other format, are decoded whole, and drawn at their own size.
TEST(DisplayBitmap, WithADisplayBoxWhatIsNotShownAsStoredIsDecodedWhole) {
    const QByteArray jpeg = encodeWithQt(quadrantImage(60, 40), "jpeg");
    for (const QByteArray& bytes :
         {withExifOrientation(jpeg, 6), encodeWithQt(quadrantImage(60, 40), "png")}) {
        BitmapImage bitmap;
        bitmap.setDisplayBox({30, 30});
        auto load = bitmap.SetSourceAsync(bytes);
        ASSERT_TRUE(runTask(load));
        const QImage full = bitmap.image();
        ASSERT_FALSE(full.isNull());
        EXPECT_EQ(bitmap.imageDrawnAt(full.size()), full);
        EXPECT_TRUE(bitmap.imageDrawnAt(full.size().scaled(30, 30, Qt::KeepAspectRatio)).isNull());
    }
}

} // namespace
} // namespace pivora::platform
