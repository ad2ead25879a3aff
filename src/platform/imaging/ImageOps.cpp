/*
 * Size checks, scaling, turning and conversion between QImages and raw arrays of 4 bytes per
 * pixel, shared by the decoder and the encoder. The optional `backing` array passes from
 * newImage() or a scaling step to toPixelBytes(), which hands it on uncopied if the final image
 * still lies in it. Sizes are checked before images are made from them, and failures are thrown as
 * ImagingError.
 */
#include "platform/imaging/ImageOps.h"

#include "platform/imaging/Resampler.h"

#include <QColorSpace>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace pivora::platform::imageops {

namespace {

// A 4-byte format in which filtering is correct: premultiplied when there is alpha.
QImage filterable(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return image;
    // Premultiplied without leaving the R, G, B, A byte order; the default branch would change it
    // to the ARGB32 layout.
    case QImage::Format_RGBA8888:
        return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    default:
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
    }
}

} // namespace

void checkSize(quint64 width, quint64 height) {
    if (width == 0 || height == 0)
        throw ImagingError("image size is zero");
    // The sides are tested first, so the product is formed only when both are within kMaxSide.
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        throw ImagingError("image size is too large");
}

// With `backing`, the pixels live in a heap QByteArray that the image's cleanup function deletes.
// `*backing` shares that array, so the memory lasts until both the image and the caller's array
// have let go of it.
QImage newImage(int width, int height, QImage::Format format, QByteArray* backing) {
    if (!backing)
        return QImage(width, height, format);
    const int bytesPerPixel = QImage::toPixelFormat(format).bitsPerPixel() / 8;
    // Rows follow each other without padding, which is the layout toPixelBytes() returns: 5 pixels
    // of 4 bytes make rows of 20.
    const qsizetype rowBytes = qsizetype(width) * bytesPerPixel;
    auto* keep = new QByteArray(rowBytes * height, Qt::Uninitialized);
    // Taken while the array is not shared yet: data() on a shared one would copy it.
    auto* pixels = reinterpret_cast<uchar*>(keep->data());
    *backing = *keep;
    return QImage(
        pixels, width, height, rowBytes, format,
        [](void* p) { delete static_cast<QByteArray*>(p); }, keep);
}

QImage scaled(const QImage& image, int width, int height, BitmapInterpolationMode mode,
              QByteArray* backing) {
    checkSize(quint64(width), quint64(height));
    // `backing` is left as it was, so it can still describe the unscaled input.
    if (image.width() == width && image.height() == height)
        return image;
    switch (mode) {
    // Picks existing pixels without mixing them, so no premultiplied format is needed. `backing`
    // is not filled here and may hold an earlier image.
    case BitmapInterpolationMode::NearestNeighbor:
        return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    case BitmapInterpolationMode::Fant:
        return resampler::scaled(filterable(image), width, height, resampler::Filter::Fant,
                                 backing);
    case BitmapInterpolationMode::Linear:
        return resampler::scaled(filterable(image), width, height, resampler::Filter::Linear,
                                 backing);
    case BitmapInterpolationMode::Cubic:
        return resampler::scaled(filterable(image), width, height, resampler::Filter::Cubic,
                                 backing);
    }
    return image;
}

bool swapsAxes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Turns a stored image upright for its EXIF orientation. With 6, a stored 400 x 300 image is
// rotated clockwise to 300 x 400; 1 and unknown values return it unchanged.
QImage oriented(const QImage& image, int orientation) {
    const auto rotate = [](const QImage& img, int degrees) {
        return img.transformed(QTransform().rotate(degrees));
    };
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return rotate(image, 180);
    case 4:
        return image.mirrored(false, true);
    case 5:
        // Mirroring must come before the turn. The top left pixel goes to the top right and then
        // back to the top left, as orientation 5 asks; in the other order the result would be that
        // of 7.
        return rotate(image.mirrored(true, false), 270);
    case 6:
        return rotate(image, 90);
    case 7:
        return rotate(image.mirrored(true, false), 90);
    case 8:
        return rotate(image, 270);
    default:
        return image;
    }
}

QImage transformed(QImage image, const BitmapTransform& t, QByteArray* backing) {
    // Each axis stands alone and the aspect ratio is not kept: 400 x 300 with only ScaledWidth =
    // 200 gives 200 x 300.
    const quint64 width = t.ScaledWidth ? *t.ScaledWidth : quint64(image.width());
    const quint64 height = t.ScaledHeight ? *t.ScaledHeight : quint64(image.height());
    checkSize(width, height);
    image = scaled(image, int(width), int(height), t.InterpolationMode, backing);

    // The flip acts before the rotation, so Horizontal mirrors the left and right of the unturned
    // image. After a quarter turn the same flip would mirror the other axis.
    if (t.Flip == BitmapFlip::Horizontal)
        image = image.mirrored(true, false);
    else if (t.Flip == BitmapFlip::Vertical)
        image = image.mirrored(false, true);

    switch (t.Rotation) {
    case BitmapRotation::None:
        break;
    case BitmapRotation::Clockwise90Degrees:
        image = image.transformed(QTransform().rotate(90));
        break;
    case BitmapRotation::Clockwise180Degrees:
        image = image.transformed(QTransform().rotate(180));
        break;
    case BitmapRotation::Clockwise270Degrees:
        image = image.transformed(QTransform().rotate(270));
        break;
    }

    if (t.Bounds) {
        const BitmapBounds& b = *t.Bounds;
        // Bounds are measured on the turned image. The sums are made in 64 bits because X =
        // 4294967295 with Width = 1 would wrap to 0 in 32 bits and pass.
        if (b.Width == 0 || b.Height == 0 || quint64(b.X) + b.Width > quint64(image.width()) ||
            quint64(b.Y) + b.Height > quint64(image.height()))
            throw ImagingError("bounds reach outside the image");
        // Bounds that cover the whole image skip the copy, which also keeps the image in its
        // `backing` memory.
        if (b.X != 0 || b.Y != 0 || int(b.Width) != image.width() ||
            int(b.Height) != image.height())
            image = image.copy(int(b.X), int(b.Y), int(b.Width), int(b.Height));
    }
    // QImage reports a failed allocation by a null image, not by an exception, so the steps above
    // are checked here.
    if (image.isNull())
        throw ImagingError("out of memory while transforming");
    return image;
}

QByteArray toPixelBytes(const QImage& image, BitmapPixelFormat format, BitmapAlphaMode alpha,
                        const QByteArray& backing) {
    const QImage::Format target = SoftwareBitmap::qtFormat(format, alpha);
    if (target == QImage::Format_Invalid)
        throw ImagingError("unsupported pixel format");
    QImage converted;
    // Opaque formats already hold the target's bytes: no conversion pass needed.
    const bool sameBytes =
        image.format() == target ||
        (image.format() == QImage::Format_RGBX8888 && format == BitmapPixelFormat::Rgba8) ||
        (image.format() == QImage::Format_RGB32 && format == BitmapPixelFormat::Bgra8);
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    const auto* held = reinterpret_cast<const uchar*>(backing.constData());
    // The array is returned only if it is this image's memory, tightly packed and of the exact
    // size. The address must be compared because a flip, turn or cut after scaling makes a new
    // image, while `backing` still holds the older pixels.
    if (sameBytes && !backing.isNull() && image.constBits() == held &&
        image.bytesPerLine() == rowBytes && backing.size() == rowBytes * image.height())
        return backing;
    converted = sameBytes ? image : image.convertToFormat(target);
    if (converted.isNull())
        throw ImagingError("out of memory while converting pixels");
    // The result has no row padding, so an image whose lines are longer than width x 4 is copied
    // line by line below.
    QByteArray bytes(rowBytes * converted.height(), Qt::Uninitialized);
    if (converted.bytesPerLine() == rowBytes) {
        std::memcpy(bytes.data(), converted.constBits(), size_t(bytes.size()));
    } else {
        for (int y = 0; y < converted.height(); ++y)
            std::memcpy(bytes.data() + y * rowBytes, converted.constScanLine(y), size_t(rowBytes));
    }
    return bytes;
}

QImage fromPixelBytes(const QByteArray& pixels, BitmapPixelFormat format, BitmapAlphaMode alpha,
                      quint32 width, quint32 height) {
    const QImage::Format qtFormat = SoftwareBitmap::qtFormat(format, alpha);
    if (qtFormat == QImage::Format_Invalid)
        throw ImagingError("unsupported pixel format");
    checkSize(width, height);
    // Computed in 64 bits: 100 x 50 needs 20000 bytes. A longer array is accepted and its surplus
    // ignored.
    if (quint64(pixels.size()) < quint64(width) * height * 4)
        throw ImagingError("pixel array is smaller than the declared size");
    // The image does not own the memory it is given, so this heap copy keeps the shared data alive
    // until the image's cleanup function deletes it. The pixels are passed as const, so a write to
    // the image detaches instead of changing the caller's array.
    auto* keep = new QByteArray(pixels);
    return QImage(
        reinterpret_cast<const uchar*>(keep->constData()), int(width), int(height),
        qsizetype(width) * 4, qtFormat, [](void* p) { delete static_cast<QByteArray*>(p); }, keep);
}

} // namespace pivora::platform::imageops
