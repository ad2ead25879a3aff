// The display bitmap: loads that decode off the calling thread, failures, lifetime.
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/ImageFixtures.h"

#include <gtest/gtest.h>
#include <memory>

namespace pivora::platform {
namespace {

using namespace pivora::test;

// Checks that a display bitmap changes its picture when a load succeeds, keeps it when a load
// fails, and may be destroyed while a load is still under way.
TEST(DisplayBitmap, AnAsynchronousLoadShowsTheImageOnlyOnceItsWaitEnds) {
    BitmapImage bitmap;
    int changes = 0;
    QObject::connect(&bitmap, &BitmapImage::sourceChanged, [&] { ++changes; });
    auto load = bitmap.SetSourceAsync(encodeWithQt(quadrantImage(60, 40), "png"));
    // The decode runs elsewhere: nothing is shown before the event loop turns.
    EXPECT_TRUE(bitmap.image().isNull());
    // Finishing the task delivers the decoded image; the single change counted next shows that one
    // load signals once.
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

} // namespace
} // namespace pivora::platform
