// Scaled crops, proportional rescales and square thumbnails.
#include "imaging/PreviewImageData.h"
#include "platform/imaging/BitmapEncoder.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pivora {

using namespace platform;

namespace {

// A double holds 4294967295 exactly, so truncU32 compares with the true limit.
constexpr double kMaxU32 = double(std::numeric_limits<quint32>::max());

// Drops the fraction, then to unsigned 32-bit: negative (and not a number) becomes 0, too
// large the largest value.
quint32 truncU32(double value) {
    // Written as a negated comparison because comparisons with NaN are false: `value <= 0.0` would
    // let it through to the cast.
    if (!(value > 0.0))
        return 0;
    // The range is tested before the cast, as converting a double that does not fit the integer
    // type is undefined. 7.9 becomes 7.
    return value >= kMaxU32 ? std::numeric_limits<quint32>::max() : quint32(value);
}

// Rounded to the nearest whole number first.
quint32 wholeU32(double value) {
    // Halves go away from zero, so 2.5 becomes 3 and then passes truncU32 unchanged.
    return truncU32(std::round(value));
}

} // namespace

// Start point and crop size are given in pixels of the unscaled image and multiplied by the scale
// here. With scale 0.5, an 800 x 600 image, start (100, 40) and crop 200 x 100 become 400 x 300,
// (50, 20) and 100 x 50.
QCoro::Task<std::shared_ptr<WriteableBitmap>>
PreviewImageData::GetCroppedBitmapAsync(Stream originalImage, QPointF startPoint, QSizeF cropSize,
                                        double scale) {
    if (!std::isfinite(scale))
        scale = 1.0;
    quint32 startPointX = wholeU32(startPoint.x() * scale);
    quint32 startPointY = wholeU32(startPoint.y() * scale);
    const quint32 height = wholeU32(cropSize.height() * scale);
    const quint32 width = wholeU32(cropSize.width() * scale);

    const auto decoder = co_await BitmapDecoder::CreateAsync(originalImage);
    const quint32 scaledWidth = wholeU32(decoder->PixelWidth() * scale);
    const quint32 scaledHeight = wholeU32(decoder->PixelHeight() * scale);

    // Moving the start back cannot fit a crop larger than the image; no pixel outside it is
    // read, so such a crop fails.
    if (width > scaledWidth || height > scaledHeight)
        throw ImagingError("crop is larger than the scaled image");
    // A crop that reaches over the edge keeps its size and moves back. With a scaled width of 400,
    // a start of 350 and a width of 100, the sum 450 is too large and the start becomes 300. The
    // sum is formed in 64 bits, since two large 32-bit values could wrap and pass the test.
    if (quint64(startPointX) + width > scaledWidth)
        startPointX = scaledWidth - width;
    if (quint64(startPointY) + height > scaledHeight)
        startPointY = scaledHeight - height;

    const QByteArray pixels = co_await GetPixelData(decoder, startPointX, startPointY, width,
                                                    height, scaledWidth, scaledHeight);
    auto bitmap = std::make_shared<WriteableBitmap>(width, height);
    // Four bytes per Bgra8 pixel; the product is taken in 64 bits so that it cannot wrap at 32.
    bitmap->writePixelBuffer(pixels.left(qsizetype(quint64(width) * height * 4)));
    co_return bitmap;
}

QCoro::Task<QByteArray> PreviewImageData::GetPixelData(std::shared_ptr<BitmapDecoder> decoder,
                                                       quint32 startPointX, quint32 startPointY,
                                                       quint32 width, quint32 height,
                                                       quint32 scaledWidth, quint32 scaledHeight) {
    BitmapTransform transform;
    // The transform scales first and crops afterwards, so the bounds count pixels of the scaled
    // image, not of the stored one.
    transform.Bounds = BitmapBounds{startPointX, startPointY, width, height};
    transform.ScaledWidth = scaledWidth;
    transform.ScaledHeight = scaledHeight;
    // EXIF orientation is ignored because the caller computed the scaled size and the bounds from
    // PixelWidth and PixelHeight, which describe the picture as stored.
    PixelDataProvider pixelData = co_await decoder->GetPixelDataAsync(
        BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight, transform,
        ExifOrientationMode::IgnoreExifOrientation, ColorManagementMode::ColorManageToSRgb);
    co_return pixelData.DetachPixelData();
}

// The requested side becomes the longer side of the result; the shorter one follows the
// proportions, with its fraction dropped. For a side of 512, an upright 3072 x 4096 picture
// becomes 384 x 512, and a 4096 x 3072 one becomes 512 x 384.
QCoro::Task<PreviewImageData::MemoryStream> PreviewImageData::Resize(Stream sourceStream,
                                                                     quint32 requestedMinSide) {
    const auto decoder = co_await BitmapDecoder::CreateAsync(sourceStream);
    const quint32 orientedWidth = decoder->OrientedPixelWidth();
    const quint32 orientedHeight = decoder->OrientedPixelHeight();
    quint32 aspectWidth = requestedMinSide;
    quint32 aspectHeight = requestedMinSide;
    if (orientedWidth < orientedHeight)
        aspectWidth = truncU32(orientedWidth * (double(requestedMinSide) / orientedHeight));
    else
        aspectHeight = truncU32(orientedHeight * (double(requestedMinSide) / orientedWidth));

    BitmapTransform encoderTransform;
    // Oriented and stored sides differ when the EXIF orientation includes a quarter turn, as with
    // 4000 x 3000 stored and 3000 x 4000 oriented. A square picture has equal sides either way and
    // gets no rotation.
    if (orientedHeight != decoder->PixelHeight() && orientedWidth != decoder->PixelWidth())
        encoderTransform.Rotation = BitmapRotation::Clockwise270Degrees;
    co_return co_await encodeScaledJpeg(decoder, BitmapPixelFormat::Bgra8, aspectWidth,
                                        aspectHeight, {}, encoderTransform);
}

// Scales the picture until its shorter side equals the requested one and cuts a square from the
// middle. The source stream is closed on success and on failure once it has been opened.
QCoro::Task<StorageFile> PreviewImageData::CreateThumbnaiImage(StorageFile sourceFile,
                                                               int32_t requestedMinSide,
                                                               StorageFile resizedImageFile) {
    // A side of 0 or less has no thumbnail; refused before any file is touched.
    if (requestedMinSide < 1)
        throw std::invalid_argument("thumbnail side must be at least 1");
    const auto r = quint32(requestedMinSide);
    const Stream source = co_await sourceFile.OpenReadAsync();
    Stream thumbnail;
    try {
        const auto decoder = co_await BitmapDecoder::CreateAsync(source);
        const quint32 originalPixelWidth = decoder->PixelWidth();
        const quint32 originalPixelHeight = decoder->PixelHeight();
        // Both sides must exceed the requested one; otherwise the source is copied as it is, so
        // the result need not be square and nothing is enlarged.
        if (originalPixelHeight > r && originalPixelWidth > r) {
            thumbnail = co_await resizedImageFile.OpenAsync(FileAccessMode::ReadWrite);
            const auto encoder =
                co_await BitmapEncoder::CreateForTranscodingAsync(thumbnail, decoder);
            quint32 scaledWidth;
            quint32 scaledHeight;
            quint32 x;
            quint32 y;
            if (originalPixelWidth > originalPixelHeight) {
                scaledHeight = r;
                // For 4096 x 2048 and a side of 256 the factor is 0.125: the scaled width is 512,
                // and x = (512 - 256) / 2 = 128 leaves equal strips left and right.
                scaledWidth = truncU32(originalPixelWidth * (double(r) / originalPixelHeight));
                x = (scaledWidth - r) / 2;
                y = 0;
            } else {
                scaledWidth = r;
                // Rounding in the division can put the product just below r. For a 49 x 49 picture
                // and r = 1, 49 * (1.0 / 49) is slightly less than 1 and truncates to 0; the
                // unsigned subtraction for y would then wrap.
                scaledHeight =
                    std::max(truncU32(originalPixelHeight * (double(r) / originalPixelWidth)), r);
                x = 0;
                y = (scaledHeight - r) / 2;
            }
            // A reference, so the settings below change the encoder's own transform.
            BitmapTransform& transform = encoder->BitmapTransform();
            transform.InterpolationMode = BitmapInterpolationMode::Linear;
            transform.ScaledHeight = scaledHeight;
            transform.ScaledWidth = scaledWidth;
            transform.Bounds = BitmapBounds{x, y, r, r};
            co_await encoder->FlushAsync();
            thumbnail->Close();
            thumbnail.reset();
        } else {
            co_await sourceFile.CopyAndReplaceAsync(resizedImageFile);
        }
    } catch (...) {
        // Still null when the failure came before the output was opened or while copying the file.
        if (thumbnail)
            thumbnail->Close();
        source->Close();
        throw;
    }
    source->Close();
    co_return resizedImageFile;
}

} // namespace pivora
