// The decoder and encoder: formats, EXIF orientation, transforms, options and their failures.
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/imaging/ImageFixtures.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/streams/InMemoryRandomAccessStream.h"

#include <QColorSpace>
#include <QFile>
#include <gtest/gtest.h>
#include <optional>

namespace pivora::platform {
namespace {

using namespace pivora::test;

TEST(Decoder, DetectsTheFormatFromTheContent) {
    const QImage image = quadrantImage(40, 30);
    struct Case {
        QByteArray bytes;
        QByteArray format;
    };
    for (const Case& c :
         {Case{encodeWithQt(image, "jpeg"), "jpeg"}, Case{encodeWithQt(image, "png"), "png"},
          Case{encodeWithQt(image, "bmp"), "bmp"}, Case{quadrantGif(40, 30), "gif"}}) {
        // The decoder gets neither a file name nor a type, and the stream stands at its end, so
        // the format can only come from the bytes at the start.
        const auto decoder = run(BitmapDecoder::CreateAsync(streamAtEnd(c.bytes)));
        EXPECT_EQ(decoder->formatName(), c.format);
        EXPECT_EQ(decoder->PixelWidth(), 40u);
        EXPECT_EQ(decoder->PixelHeight(), 30u);
    }
    EXPECT_TRUE(faultsWith<ImagingError>(BitmapDecoder::CreateAsync(streamAtEnd("no image"))));
}

// The quadrant image as PNG and BMP made by hand: Qt's writers would load the plugins this test
// looks for.
QByteArray handMadePng(const QImage& image) {
    // PNG stores its integers with the highest byte first.
    const auto be32 = [](QByteArray& out, quint32 v) {
        for (int shift : {24, 16, 8, 0})
            out.append(char((v >> shift) & 0xFF));
    };
    // The CRC-32 that PNG asks for, one bit at a time: the register starts as all ones and is
    // inverted at the end. The term 0u - (c & 1u) is all ones when the lowest bit is set and zero
    // otherwise, so the polynomial is mixed in without a branch.
    const auto crc = [](const QByteArray& bytes) {
        quint32 c = 0xFFFFFFFFu;
        for (char byte : bytes) {
            c ^= uchar(byte);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    // The length counts the data alone, while the checksum covers the type and the data but not
    // the length. For the empty IEND chunk the length is 0 and the checksum is taken over the four
    // letters.
    const auto chunk = [&](QByteArray& out, const char* type, const QByteArray& data) {
        be32(out, quint32(data.size()));
        const QByteArray typed = QByteArray(type) + data;
        out += typed;
        be32(out, crc(typed));
    };
    QByteArray header;
    be32(header, quint32(image.width()));
    be32(header, quint32(image.height()));
    header += QByteArray::fromHex("0802000000"); // 8-bit RGB, no interlace
    QByteArray rows;
    for (int y = 0; y < image.height(); ++y) {
        // Each PNG row begins with a filter byte; 0 means that the samples follow unfiltered.
        rows.append('\0');
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            rows.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
        }
    }
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", qCompress(rows).mid(4)); // a zlib stream after Qt's length
    chunk(png, "IEND", {});
    return png;
}

QByteArray handMadeBmp(const QImage& image) {
    // BMP fields are little-endian and two or four bytes wide, hence the byte count.
    const auto le = [](QByteArray& out, quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    // BMP rows are padded to a multiple of four bytes: 40 pixels take 120 bytes and need no
    // padding, while 41 would take 123 and be padded to 124.
    const int rowBytes = (image.width() * 3 + 3) & ~3;
    QByteArray bmp("BM");
    // The pixels start after 54 bytes, 14 of file header and 40 of info header. The same 54 is
    // written below as the offset of the pixel data.
    le(bmp, quint32(54 + rowBytes * image.height()), 4);
    le(bmp, 0, 4);
    le(bmp, 54, 4);
    le(bmp, 40, 4);
    le(bmp, quint32(image.width()), 4);
    // A positive height means that the rows are stored from the bottom up, which is why the loop
    // below starts at the last row.
    le(bmp, quint32(image.height()), 4);
    le(bmp, 1, 2);
    le(bmp, 24, 2);
    // Six zero fields of four bytes fill the info header up to its 40 bytes; the first of them,
    // the compression, says that the pixels are uncompressed.
    for (int i = 0; i < 6; ++i)
        le(bmp, 0, 4);
    for (int y = image.height() - 1; y >= 0; --y) {
        QByteArray row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // 24-bit BMP pixels are stored as blue, green, red.
            row.append(char(qBlue(p))).append(char(qGreen(p))).append(char(qRed(p)));
        }
        bmp += row.leftJustified(rowBytes, '\0');
    }
    return bmp;
}

// Formats Qt reads itself are read without asking every image plugin (each a library to load).
TEST(Decoder, PngAndBmpLoadNoImagePlugin) {
    const QImage image = quadrantImage(40, 30);
    for (const QByteArray& bytes : {handMadePng(image), handMadeBmp(image)}) {
        const auto decoder = BitmapDecoder::create(bytes);
        EXPECT_TRUE(quadrantsAre(decoder->decodeImage(ExifOrientationMode::RespectExifOrientation,
                                                      ColorManagementMode::DoNotColorManage, true),
                                 kTopLeft, kTopRight, kBottomLeft, kBottomRight));
    }
    // The kernel lists here the files mapped into the process, loaded plugins among them. The list
    // covers the whole process, so the check needs one in which nothing has loaded an image plugin
    // before, the making of the test images included.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("/plugins/imageformats/"));
}

TEST(JpegCodec, AFailedCallLeavesTheCodecAsNew) {
    // The codec keeps one TurboJPEG handle per thread and all of this runs on one thread, so
    // each call meets whatever the call before it left behind.
    const QByteArray good = encodeWithQt(quadrantImage(64, 48), "jpeg");
    for (const BrokenJpeg& bad : brokenJpegs(good)) {
        SCOPED_TRACE(bad.name);
        // Some of the broken files are already refused at the header, others only when their
        // tables or scan are used. Both are accepted, but a header that was read must have a
        // width, and both ways of decoding must then give a null image.
        if (const auto header = jpeg::readHeader(bad.bytes)) {
            EXPECT_GT(header->width, 0);
            EXPECT_TRUE(jpeg::decode(bad.bytes, *header, true).isNull());
            EXPECT_TRUE(jpeg::decodeI420(bad.bytes, *header).isNull());
        }
        // The good file is read and decoded both ways after each broken one, so anything a failure
        // left in the handle would show up in the round that caused it.
        const auto header = jpeg::readHeader(good);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, 64);
        EXPECT_EQ(header->height, 48);
        const QImage image = jpeg::decode(good, *header, true);
        EXPECT_TRUE(quadrantsAre(image, kTopLeft, kTopRight, kBottomLeft, kBottomRight));
        const I420Image planes = jpeg::decodeI420(good, *header);
        // A fatal check, because the planes are converted to an image next.
        ASSERT_FALSE(planes.isNull());
        EXPECT_TRUE(quadrantsAre(planes.toImage(), kTopLeft, kTopRight, kBottomLeft, kBottomRight));
    }
}

// A reduced decode is that many times smaller on each side, rounded up, and the same picture;
// the reduction picked for a size is the largest that does not go below it.
TEST(JpegCodec, AReducedDecodeIsSmallerAndTheSamePicture) {
    // Neither side divides by 2, 4 or 8, so the rounding up is put to the test: the reduced sizes
    // are 403 x 299, 202 x 150 and 101 x 75.
    const QByteArray jpeg = encodeWithQt(quadrantImage(805, 597), "jpeg");
    const auto header = jpeg::readHeader(jpeg);
    ASSERT_TRUE(header);
    for (int reduction : {1, 2, 4, 8}) {
        SCOPED_TRACE(reduction);
        const I420Image planes = jpeg::decodeI420(jpeg, *header, reduction);
        EXPECT_EQ(planes.width(), (805 + reduction - 1) / reduction);
        EXPECT_EQ(planes.height(), (597 + reduction - 1) / reduction);
        EXPECT_TRUE(quadrantsAre(planes.toImage(), kTopLeft, kTopRight, kBottomLeft, kBottomRight));
    }
    // A reduction that is not offered throws instead of being moved to a neighbouring one.
    EXPECT_THROW(jpeg::decodeI420(jpeg, *header, 3), ImagingError);
    struct Row {
        QSize asked;
        int reduction;
    };
    // Both sides have to be covered. 500 x 300 stays at 1 because half the picture is only 403
    // wide; 400 x 80 gets 2 although its height alone would allow 4, since a quarter is only 202
    // wide. Exact hits such as 202 x 150 take the larger reduction, and 1 x 1 stops at 8.
    for (const Row& row :
         {Row{{805, 597}, 1}, Row{{500, 300}, 1}, Row{{403, 299}, 2}, Row{{400, 80}, 2},
          Row{{202, 150}, 4}, Row{{101, 75}, 8}, Row{{1, 1}, 8}})
        EXPECT_EQ(jpeg::reductionFor(*header, row.asked.width(), row.asked.height()), row.reduction)
            << row.asked.width() << "x" << row.asked.height();
}

TEST(Decoder, AppliesOrIgnoresEveryExifOrientation) {
    const QByteArray jpeg = encodeWithQt(quadrantImage(80, 40), "jpeg");
    const QColor R = kTopLeft, G = kTopRight, B = kBottomLeft, W = kBottomRight;
    struct Case {
        int orientation;
        QColor tl, tr, bl, br;
    };
    // Each row gives the colours expected at top left, top right, bottom left and bottom right
    // once the tag is applied. For tag 6, a quarter turn clockwise, the stored bottom left (B)
    // comes to the top left and the stored top left (R) to the top right.
    for (const Case& c :
         {Case{1, R, G, B, W}, Case{2, G, R, W, B}, Case{3, W, B, G, R}, Case{4, B, W, R, G},
          Case{5, R, B, G, W}, Case{6, B, R, W, G}, Case{7, W, G, B, R}, Case{8, G, W, R, B}}) {
        SCOPED_TRACE(c.orientation);
        const auto decoder = BitmapDecoder::create(withExifOrientation(jpeg, c.orientation));
        // Tags 5 to 8 swap the sides, so the stored 80 x 40 is shown as 40 x 80.
        const bool turned = c.orientation >= 5;
        EXPECT_EQ(decoder->OrientedPixelWidth(), turned ? 40u : 80u);
        const QImage shown = decoder->decodeImage(ExifOrientationMode::RespectExifOrientation,
                                                  ColorManagementMode::DoNotColorManage, true);
        EXPECT_TRUE(quadrantsAre(shown, c.tl, c.tr, c.bl, c.br));
        const QImage stored = decoder->decodeImage(ExifOrientationMode::IgnoreExifOrientation,
                                                   ColorManagementMode::DoNotColorManage, true);
        EXPECT_TRUE(quadrantsAre(stored, R, G, B, W));
        // Scaled, the picture takes the other way through the decoder (its YCbCr planes).
        BitmapTransform half;
        // The scaled size is given in the turned axes when the orientation is respected: 20 x 40
        // for tags 5 to 8, 40 x 20 for the rest.
        half.ScaledWidth = decoder->OrientedPixelWidth() / 2;
        half.ScaledHeight = decoder->OrientedPixelHeight() / 2;
        const QByteArray px =
            decoder
                ->getPixelData(BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight, half,
                               ExifOrientationMode::RespectExifOrientation,
                               ColorManagementMode::DoNotColorManage)
                .DetachPixelData();
        // The image borrows the bytes without copying them, so px has to outlive it. Four bytes a
        // pixel with no padding match the row alignment that this QImage constructor expects, and
        // on a little-endian machine Bgra8 has the byte order of Format_RGB32.
        const QImage small(reinterpret_cast<const uchar*>(px.constData()), int(*half.ScaledWidth),
                           int(*half.ScaledHeight), QImage::Format_RGB32);
        EXPECT_TRUE(quadrantsAre(small, c.tl, c.tr, c.bl, c.br));
    }
}

TEST(Decoder, RejectsZeroScalesAndBoundsOutsideTheImage) {
    const auto decoder = BitmapDecoder::create(encodeWithQt(quadrantImage(40, 30), "png"));
    // The transform is taken by value and each case builds a new one, so a rejected setting cannot
    // reach the next case.
    const auto pixels = [&](BitmapTransform t) {
        return decoder->getPixelData(BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight, t,
                                     ExifOrientationMode::IgnoreExifOrientation,
                                     ColorManagementMode::DoNotColorManage);
    };
    BitmapTransform zero;
    zero.ScaledWidth = 0;
    EXPECT_THROW(pixels(zero), ImagingError);
    BitmapTransform huge;
    huge.ScaledWidth = 0xFFFFFFC0u; // a negative size seen as unsigned
    EXPECT_THROW(pixels(huge), ImagingError);
    BitmapTransform outside;
    // One pixel too far: 30 + 11 = 41 in an image 40 wide.
    outside.Bounds = BitmapBounds{30, 0, 11, 10};
    EXPECT_THROW(pixels(outside), ImagingError);
    BitmapTransform inside;
    // Touches the right and bottom edges exactly (30 + 10 = 40, 20 + 10 = 30), which is still
    // inside.
    inside.Bounds = BitmapBounds{30, 20, 10, 10};
    EXPECT_EQ(pixels(inside).DetachPixelData().size(), 10 * 10 * 4);
}

TEST(Decoder, ManagesColourToSrgbOnlyWhenAsked) {
    QImage p3(8, 8, QImage::Format_RGB32);
    p3.fill(qRgb(120, 160, 60));
    // This only labels the image and does not convert its pixels, so 120, 160, 60 are stored as
    // Display P3 values. PNG is lossless, which allows the exact comparison below.
    p3.setColorSpace(QColorSpace::DisplayP3);
    const auto decoder = BitmapDecoder::create(encodeWithQt(p3, "png"));
    const auto first = [&](ColorManagementMode mode) {
        const QByteArray px =
            decoder
                ->getPixelData(BitmapPixelFormat::Rgba8, BitmapAlphaMode::Straight, {},
                               ExifOrientationMode::IgnoreExifOrientation, mode)
                .DetachPixelData();
        // The image has a single colour, so its first pixel speaks for all of them; the alpha byte
        // is left out.
        return std::tuple{uchar(px[0]), uchar(px[1]), uchar(px[2])};
    };
    using Rgb = std::tuple<uchar, uchar, uchar>;
    EXPECT_EQ(first(ColorManagementMode::DoNotColorManage), (Rgb{120, 160, 60}));
    // The same colour takes other numbers in the narrower sRGB.
    EXPECT_NE(first(ColorManagementMode::ColorManageToSRgb), (Rgb{120, 160, 60}));
}

TEST(Encoder, InterpolationModesScaleToTheAskedSize) {
    // A 2 x 1 image, black and white, enlarged to 8 x 1.
    QImage two(2, 1, QImage::Format_RGB32);
    two.setPixel(0, 0, qRgb(0, 0, 0));
    two.setPixel(1, 0, qRgb(255, 255, 255));
    const auto bitmap = SoftwareBitmap::fromImage(two, BitmapPixelFormat::Bgra8);
    for (auto mode : {BitmapInterpolationMode::NearestNeighbor, BitmapInterpolationMode::Linear,
                      BitmapInterpolationMode::Cubic, BitmapInterpolationMode::Fant}) {
        auto stream = InMemoryRandomAccessStream::create();
        const auto encoder = run(BitmapEncoder::CreateAsync(BitmapEncoder::PngEncoderId, stream));
        encoder->SetSoftwareBitmap(bitmap);
        encoder->BitmapTransform().ScaledWidth = 8;
        encoder->BitmapTransform().InterpolationMode = mode;
        bool done = false;
        // The encoder and the flag are parameters rather than captures: a coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object. The encoder is
        // held by a shared pointer across the wait, and the flag, taken by reference, has to
        // outlive the task.
        auto flush = [](std::shared_ptr<BitmapEncoder> e, bool& d) -> QCoro::Task<> {
            co_await e->FlushAsync();
            d = true;
        };
        auto f = flush(encoder, done);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // Read back through Qt, so that an error in the decoder of this library cannot hide one in
        // the encoder.
        const QImage out = decodeWithQt(stream->readAll());
        ASSERT_EQ(out.size(), QSize(8, 1));
        // Measured between pixel centres, pixel 3 of 8 lies at 3.5 / 4 - 0.5 = 0.375 of the way
        // from the black source pixel to the white one. The nearest is therefore black, while a
        // linear blend would give about 96.
        const int middle = qGray(out.pixel(3, 0));
        if (mode == BitmapInterpolationMode::NearestNeighbor)
            EXPECT_EQ(middle, 0);
        else
            EXPECT_GT(middle, 0); // a blend between the two
        // libyuv weighs neighbours in 128ths: an edge next to its opposite may move a level or two.
        EXPECT_LE(qGray(out.pixel(0, 0)), 2);
        EXPECT_GE(qGray(out.pixel(7, 0)), 253);
    }
}

TEST(Decoder, ScalesDownByAveragingUnlessAnotherModeIsSet) {
    // Every fourth column white: averaged, a quarter shrink is a flat grey of about 64; the
    // other modes sample between the white columns and give black.
    QImage stripes(64, 4, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, x % 4 == 3 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const auto decoder = BitmapDecoder::create(encodeWithQt(stripes, "png"));
    struct Case {
        std::optional<BitmapInterpolationMode> mode; // none: left unset
        bool averaged;
    };
    for (const Case& c :
         {Case{std::nullopt, true}, Case{BitmapInterpolationMode::Fant, true},
          Case{BitmapInterpolationMode::Linear, false}, Case{BitmapInterpolationMode::Cubic, false},
          Case{BitmapInterpolationMode::NearestNeighbor, false}}) {
        // The trace shows -1 for the case that leaves the mode unset.
        SCOPED_TRACE(c.mode ? int(*c.mode) : -1);
        BitmapTransform t;
        // Each target column covers four source columns, one of them white: 255 / 4 is about 64.
        // The four rows are alike, so shrinking the height to 1 does not change the values.
        t.ScaledWidth = 16;
        t.ScaledHeight = 1;
        if (c.mode)
            t.InterpolationMode = *c.mode;
        const QByteArray px =
            decoder
                ->getPixelData(BitmapPixelFormat::Rgba8, BitmapAlphaMode::Straight, t,
                               ExifOrientationMode::IgnoreExifOrientation,
                               ColorManagementMode::DoNotColorManage)
                .DetachPixelData();
        // Fatal, because a byte in the middle of the buffer is read next.
        ASSERT_EQ(px.size(), 16 * 4);
        // The red byte of pixel 8, well away from both edges; it stands for source columns 32 to
        // 35.
        const int grey = uchar(px[8 * 4]);
        if (c.averaged)
            EXPECT_NEAR(grey, 64, 4);
        else
            EXPECT_TRUE(grey < 20 || grey > 235) << grey;
    }
}

TEST(Encoder, ImageQualityGivesTheJpegQuality) {
    const auto bitmap = SoftwareBitmap::fromImage(quadrantImage(32, 32), BitmapPixelFormat::Rgba8);
    struct Case {
        std::optional<double> option; // none: no option given
        int quality;
    };
    // The option runs from 0 to 1 and the JPEG quality from 1 to 100, so 0.0 ends at 1 instead of
    // 0.
    for (const Case& c : {Case{std::nullopt, BitmapEncoder::kDefaultJpegQuality}, Case{0.35, 35},
                          Case{1.0, 100}, Case{0.0, 1}}) {
        SCOPED_TRACE(c.quality);
        BitmapPropertySet options;
        if (c.option)
            options.insert("ImageQuality", BitmapTypedValue(*c.option, PropertyType::Single));
        const auto encoder = run(BitmapEncoder::CreateAsync(
            BitmapEncoder::JpegEncoderId, InMemoryRandomAccessStream::create(), options));
        encoder->SetSoftwareBitmap(bitmap);
        // The quality is read from the quantisation table, not judged from the pixels. At 35 the
        // scale is 5000 / 35 = 142, which turns 16, 11 and 12 into 23, 16 and 17. At 100 the scale
        // is 0 and the three entries are raised to 1; at 1 they are all capped at 255.
        EXPECT_EQ(luminanceTableStart(encoder->encode()), luminanceTableStartAt(c.quality));
    }
}

TEST(Encoder, RejectsAnInvalidQualityAndFormatsItCannotWrite) {
    auto stream = InMemoryRandomAccessStream::create();
    BitmapPropertySet bad;
    // Above the top of the range; it is refused when the encoder is created, before there is a
    // picture.
    bad.insert("ImageQuality", BitmapTypedValue(1.5, PropertyType::Single));
    EXPECT_TRUE(faultsWith<ImagingError>(
        BitmapEncoder::CreateAsync(BitmapEncoder::JpegEncoderId, stream, bad)));
    EXPECT_TRUE(faultsWith<ImagingError>(BitmapEncoder::CreateAsync("tiff-maybe", stream)));
    // A GIF can be decoded, but transcoding keeps the source's format, and GIF cannot be written.
    const auto gif = BitmapDecoder::create(quadrantGif(8, 8));
    EXPECT_TRUE(faultsWith<ImagingError>(BitmapEncoder::CreateForTranscodingAsync(stream, gif)));
}

TEST(Encoder, TranscodingKeepsTheFormatAndTheOrientationTag) {
    const auto decoder =
        BitmapDecoder::create(withExifOrientation(encodeWithQt(quadrantImage(80, 40), "jpeg"), 6));
    auto stream = InMemoryRandomAccessStream::create();
    const auto encoder = run(BitmapEncoder::CreateForTranscodingAsync(stream, decoder));
    // The scaled size refers to the picture as stored, 80 x 40, and not as tag 6 shows it. The
    // pixels stay unturned and the tag is carried over; turning them as well would make a viewer
    // turn the picture twice.
    encoder->BitmapTransform().ScaledWidth = 40;
    encoder->BitmapTransform().ScaledHeight = 20;
    EXPECT_EQ(encoder->encode().size() > 0, true);
    // A second encode() on the same encoder has to give a complete file again.
    const auto again = BitmapDecoder::create(encoder->encode());
    EXPECT_EQ(again->formatName(), "jpeg");
    EXPECT_EQ(again->PixelWidth(), 40u);
    EXPECT_EQ(again->exifOrientation(), 6);
}

TEST(Encoder, WritesTheDeclaredDotsPerInch) {
    const auto bitmap = SoftwareBitmap::fromImage(quadrantImage(16, 16), BitmapPixelFormat::Rgba8);
    auto stream = InMemoryRandomAccessStream::create();
    const auto encoder = run(BitmapEncoder::CreateAsync(BitmapEncoder::JpegEncoderId, stream));
    // Exactly 16 rows of 16 pixels at four bytes each, 1024 bytes.
    const QByteArray pixels(16 * 16 * 4, '\x7f');
    encoder->SetPixelData(BitmapPixelFormat::Rgba8, BitmapAlphaMode::Premultiplied, 16, 16, 96.0,
                          72.0, pixels);
    const QImage out = decodeWithQt(encoder->encode());
    // Qt counts dots per metre and an inch is 0.0254 m, so 96 dots per inch are about 3780 per
    // metre. The tolerance takes up the rounding to whole numbers. The two axes differ, so swapped
    // values would be noticed.
    EXPECT_NEAR(out.dotsPerMeterX() * 0.0254, 96.0, 1.0);
    EXPECT_NEAR(out.dotsPerMeterY() * 0.0254, 72.0, 1.0);
    // 17 rows would need 1088 bytes, more than the buffer holds.
    EXPECT_THROW(encoder->SetPixelData(BitmapPixelFormat::Rgba8, BitmapAlphaMode::Premultiplied, 16,
                                       17, 96.0, 96.0, pixels),
                 ImagingError);
}

} // namespace
} // namespace pivora::platform
