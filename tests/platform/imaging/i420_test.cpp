// Frames in YCbCr planes: from the layouts cameras deliver, turned, to RGB, and JPEG to and from
// planes in every chroma layout.
#include "platform/imaging/I420Image.h"
#include "platform/imaging/ImageFixtures.h"
#include "platform/imaging/JpegCodec.h"

#include <gtest/gtest.h>
#include <libyuv.h>
#include <turbojpeg.h>
#include <vector>

namespace pivora::platform {
namespace {

using namespace pivora::test;

// Sizes are compared first, so && stops before std::equal could read past the planes of a smaller
// image. The planes are read as one run of width times height bytes, which assumes rows without
// padding. The match is byte for byte, with no tolerance.
bool samePlanes(const I420Image& a, const I420Image& b) {
    const size_t luma = size_t(a.width()) * size_t(a.height());
    const size_t chroma = size_t(a.chromaWidth()) * size_t(a.chromaHeight());
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.y(), a.y() + luma, b.y()) && std::equal(a.u(), a.u() + chroma, b.u()) &&
           std::equal(a.v(), a.v() + chroma, b.v());
}

TEST(I420Image, TakesTheLayoutsCamerasDeliver) {
    // Odd sizes: the chroma planes round up.
    const I420Image planes = I420Image::fromImage(quadrantImage(62, 35));
    // Each chroma side is half the luma side rounded up: 62 gives 31, and 35 gives 18 rather than
    // 17.
    ASSERT_EQ(planes.chromaWidth(), 31);
    ASSERT_EQ(planes.chromaHeight(), 18);
    const int w = planes.width();
    const int h = planes.height();
    // NV12 is a full luma plane followed by one plane of U and V bytes in turn: 62 * 35 + 31 * 18
    // * 2 = 3286 bytes. That is why the second plane starts at w * h and its stride is twice the
    // chroma width.
    std::vector<uchar> nv12(size_t(w) * h +
                            size_t(planes.chromaWidth()) * planes.chromaHeight() * 2);
    libyuv::I420ToNV12(planes.y(), w, planes.u(), planes.chromaWidth(), planes.v(),
                       planes.chromaWidth(), nv12.data(), w, nv12.data() + size_t(w) * h,
                       planes.chromaWidth() * 2, w, h);
    // Going to NV12 and back only moves bytes, so the planes can be compared exactly.
    EXPECT_TRUE(
        samePlanes(I420Image::fromNv12(nv12.data(), w, nv12.data() + size_t(w) * h,
                                       planes.chromaWidth() * 2, w, h, I420Image::Range::Full),
                   planes));
    EXPECT_TRUE(
        samePlanes(I420Image::fromI420(planes.y(), w, planes.u(), planes.chromaWidth(), planes.v(),
                                       planes.chromaWidth(), w, h, I420Image::Range::Full),
                   planes));
    // YUY2 holds chroma for every row: a frame of even size goes through it whole.
    const I420Image even = I420Image::fromImage(quadrantImage(62, 36));
    // Two bytes a pixel make rows of 124 bytes. Both luma rows of a pair carry the same chroma
    // row, so taking one of them or their mean on the way back gives the original chroma.
    std::vector<uchar> yuy2(size_t(62) * 36 * 2);
    libyuv::I420ToYUY2(even.y(), 62, even.u(), 31, even.v(), 31, yuy2.data(), 124, 62, 36);
    EXPECT_TRUE(
        samePlanes(I420Image::fromYuy2(yuy2.data(), 124, 62, 36, I420Image::Range::Full), even));
    EXPECT_TRUE(quadrantsAre(even.toImage(), kTopLeft, kTopRight, kBottomLeft, kBottomRight));
    EXPECT_THROW(I420Image(0, 10), ImagingError);
}

TEST(I420Image, TurnsAndFlipsAsFourByteImagesDo) {
    const I420Image planes = I420Image::fromImage(quadrantImage(80, 40));
    // The letters stand for the corners of the source, R G above B W, so each case below reads as
    // where those corners end up.
    const QColor R = kTopLeft, G = kTopRight, B = kBottomLeft, W = kBottomRight;
    struct Case {
        BitmapRotation rotation;
        BitmapFlip flip;
        QSize size;
        QColor tl, tr, bl, br;
    };
    // The last case fixes the order: the flip comes first, then the turn. Flipped, R G over B W
    // becomes G R over W B, and 270 degrees clockwise makes that R B over G W. Turning first would
    // give W G over B R.
    for (const Case& c :
         {Case{BitmapRotation::Clockwise90Degrees, BitmapFlip::None, {40, 80}, B, R, W, G},
          Case{BitmapRotation::Clockwise180Degrees, BitmapFlip::None, {80, 40}, W, B, G, R},
          Case{BitmapRotation::Clockwise270Degrees, BitmapFlip::None, {40, 80}, G, W, R, B},
          Case{BitmapRotation::None, BitmapFlip::Horizontal, {80, 40}, G, R, W, B},
          Case{BitmapRotation::None, BitmapFlip::Vertical, {80, 40}, B, W, R, G},
          Case{
              BitmapRotation::Clockwise270Degrees, BitmapFlip::Horizontal, {40, 80}, R, B, G, W}}) {
        SCOPED_TRACE(int(c.rotation) * 10 + int(c.flip));
        const QImage out = planes.turned(c.rotation, c.flip).toImage(QImage::Format_RGBX8888);
        ASSERT_EQ(out.size(), c.size);
        EXPECT_TRUE(quadrantsAre(out, c.tl, c.tr, c.bl, c.br));
    }
}

TEST(I420Image, LimitedRangeFramesBecomeFullRangeJpegs) {
    // Video black and white are 16 and 235; in the JPEG they are 0 and 255.
    I420Image frame(32, 16, I420Image::Range::Limited);
    for (int y = 0; y < 16; ++y)
        std::fill_n(frame.y() + y * 32, 32, uchar(y < 8 ? 16 : 235));
    // 128 is neutral chroma, so only the luma range can change what is shown.
    std::fill_n(frame.u(), 16 * 8, uchar(128));
    std::fill_n(frame.v(), 16 * 8, uchar(128));
    const QByteArray bytes = jpeg::encode(frame, 95, 96, 96);
    ASSERT_TRUE(isJpeg(bytes));
    const QImage shown = decodeWithQt(bytes);
    ASSERT_EQ(shown.size(), QSize(32, 16));
    // Rows 2 and 13 lie well inside the halves that meet at row 8. Full range is (v - 16) * 255 /
    // 219, so 16 becomes 0 and 235 becomes 255; levels left unexpanded would miss both bounds.
    EXPECT_LE(qGray(shown.pixel(16, 2)), 3);
    EXPECT_GE(qGray(shown.pixel(16, 13)), 252);
    // Shown as RGB the same frame has the same levels.
    const QImage rgb = frame.toImage();
    // No lossy JPEG step lies between here, so the bounds are tighter.
    EXPECT_LE(qGray(rgb.pixel(16, 2)), 2);
    EXPECT_GE(qGray(rgb.pixel(16, 13)), 253);
}

// TurboJPEG makes the input and Qt reads the output, so a mistake shared by the codec's own
// decoder and encoder can't cancel out.
TEST(JpegCodec, DecodesEveryChromaLayoutToPlanesAndEncodesThemBack) {
    const QImage image = quadrantImage(64, 48);
    tjhandle tj = tjInitCompress();
    for (int sub : {TJSAMP_420, TJSAMP_422, TJSAMP_444, TJSAMP_GRAY}) {
        SCOPED_TRACE(sub);
        // A null buffer with size 0 makes tjCompress2 allocate the output itself, which is why it
        // is released with tjFree.
        uchar* out = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(tj, image.constBits(), 64, int(image.bytesPerLine()), 48, TJPF_BGRX,
                              &out, &size, sub, 95, 0),
                  0);
        // QByteArray copies the bytes, so the TurboJPEG buffer can be freed before they are
        // decoded.
        const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
        tjFree(out);
        const auto header = jpeg::readHeader(bytes);
        ASSERT_TRUE(header);
        const I420Image planes = jpeg::decodeI420(bytes, *header);
        ASSERT_FALSE(planes.isNull());
        const QImage again = decodeWithQt(jpeg::encode(planes, 95, 96, 96));
        ASSERT_EQ(again.size(), QSize(64, 48));
        // A grey JPEG keeps no chroma, so each corner is expected as its own grey level. The
        // bottom right is compared unchanged, which holds only while that colour is itself grey.
        if (sub == TJSAMP_GRAY) {
            EXPECT_TRUE(quadrantsAre(
                again, QColor(qGray(kTopLeft.rgb()), qGray(kTopLeft.rgb()), qGray(kTopLeft.rgb())),
                QColor(qGray(kTopRight.rgb()), qGray(kTopRight.rgb()), qGray(kTopRight.rgb())),
                QColor(qGray(kBottomLeft.rgb()), qGray(kBottomLeft.rgb()),
                       qGray(kBottomLeft.rgb())),
                kBottomRight));
        } else {
            EXPECT_TRUE(quadrantsAre(again, kTopLeft, kTopRight, kBottomLeft, kBottomRight));
        }
    }
    tjDestroy(tj);
}

} // namespace
} // namespace pivora::platform
