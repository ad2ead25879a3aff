#include "platform/imaging/ImageOps.h"

#include <QColorSpace>
#include <algorithm>
#include <libyuv.h>
#include <memory>
#include <optional>
#include <vector>

namespace pivora::platform::imageops {

namespace {

enum class Alpha { Opaque, Straight, Premultiplied };

// A 4-byte format: its byte order (libyuv's "ARGB" is B, G, R, A in memory and "ABGR" is
// R, G, B, A) and what its fourth byte means.
struct Layout {
    bool rgbaOrder;
    Alpha alpha;
};

std::optional<Layout> layoutOf(QImage::Format format) {
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 and ARGB32 are B, G, R, A in memory");
    switch (format) {
    case QImage::Format_RGB32:
        return Layout{false, Alpha::Opaque};
    case QImage::Format_ARGB32:
        return Layout{false, Alpha::Straight};
    case QImage::Format_ARGB32_Premultiplied:
        return Layout{false, Alpha::Premultiplied};
    case QImage::Format_RGBX8888:
        return Layout{true, Alpha::Opaque};
    case QImage::Format_RGBA8888:
        return Layout{true, Alpha::Straight};
    case QImage::Format_RGBA8888_Premultiplied:
        return Layout{true, Alpha::Premultiplied};
    default:
        return std::nullopt;
    }
}

void check(int status, const char* what) {
    if (status != 0)
        throw ImagingError(std::string("libyuv could not ") + what);
}

// A 4-byte format in which filtering is correct: premultiplied when there is alpha.
QImage filterable(const QImage& image) {
    const auto layout = layoutOf(image.format());
    if (!layout)
        return converted(image, image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                        : QImage::Format_RGB32);
    if (layout->alpha != Alpha::Straight)
        return image;
    return converted(image, layout->rgbaOrder ? QImage::Format_RGBA8888_Premultiplied
                                              : QImage::Format_ARGB32_Premultiplied);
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

namespace {

std::unique_ptr<uchar[]> scratch(int width, int height) {
    return std::make_unique_for_overwrite<uchar[]>(size_t(width) * size_t(height));
}

// Linear interpolation of a plane, one axis at a time. libyuv filters rows with whole vectors of
// pixels but columns a pixel or two at a time, at several times the cost; so a width that
// changes is scaled as rows of the plane turned on its side, between two transposes that cost
// less than the column filter. The sampling positions are libyuv's own; the fractions are finer
// (8 bits for 7), so the result is within a level or two of libyuv's 2-D filter.
void scaleLinear(const uchar* src, int srcStride, int srcWidth, int srcHeight, uchar* dst,
                 int dstStride, int width, int height) {
    const auto vertical = [](const uchar* from, int fromStride, int w, int fromHeight, uchar* to,
                             int toStride, int toHeight) {
        libyuv::ScalePlane(from, fromStride, w, fromHeight, to, toStride, w, toHeight,
                           libyuv::kFilterBilinear);
    };
    const auto horizontal = [&](const uchar* from, int fromStride, int fromWidth, int h, uchar* to,
                                int toStride, int toWidth) {
        const auto side = scratch(h, fromWidth);
        const auto scaledSide = scratch(h, toWidth);
        libyuv::TransposePlane(from, fromStride, side.get(), h, fromWidth, h);
        vertical(side.get(), h, h, fromWidth, scaledSide.get(), h, toWidth);
        libyuv::TransposePlane(scaledSide.get(), h, to, toStride, h, toWidth);
    };
    // A plane one pixel high would be one pixel wide on its side, and libyuv's row filter gets
    // such planes wrong: thin planes take its 2-D filter.
    if (std::min({srcWidth, srcHeight, width, height}) < 2) {
        libyuv::ScalePlane(src, srcStride, srcWidth, srcHeight, dst, dstStride, width, height,
                           libyuv::kFilterBilinear);
    } else if (width == srcWidth) {
        vertical(src, srcStride, width, srcHeight, dst, dstStride, height);
    } else if (height == srcHeight) {
        horizontal(src, srcStride, srcWidth, height, dst, dstStride, width);
    } else if (srcHeight <= height) {
        // The width first, while there are fewer rows to turn.
        const auto rows = scratch(width, srcHeight);
        horizontal(src, srcStride, srcWidth, srcHeight, rows.get(), width, width);
        vertical(rows.get(), width, width, srcHeight, dst, dstStride, height);
    } else {
        const auto rows = scratch(srcWidth, height);
        vertical(src, srcStride, srcWidth, srcHeight, rows.get(), srcWidth, height);
        horizontal(rows.get(), srcWidth, srcWidth, height, dst, dstStride, width);
    }
}

// Shrinks that libyuv's own 2-D filter makes an exact area mean of in one pass, faster than
// any two steps: whole numbers on both sides with the height more than halved (its box), and 1/2
// or 3/4 on both sides (its fixed-ratio paths, which weigh each source pixel by its share).
bool exactInOnePass(int srcWidth, int srcHeight, int width, int height) {
    if (width <= 0 || height <= 0)
        return false;
    if (srcWidth % width == 0 && srcHeight % height == 0 && srcHeight > 2 * height)
        return true;
    return (2 * width == srcWidth && 2 * height == srcHeight) ||
           (4 * width == 3 * srcWidth && 4 * height == 3 * srcHeight);
}

} // namespace

void scalePlane(const uchar* src, int srcStride, int srcWidth, int srcHeight, uchar* dst,
                int dstStride, int width, int height, BitmapInterpolationMode mode) {
    if (srcWidth > kMaxScaledSide || srcHeight > kMaxScaledSide)
        throw ImagingError("image too large to scale");
    if (mode == BitmapInterpolationMode::NearestNeighbor) {
        libyuv::ScalePlane(src, srcStride, srcWidth, srcHeight, dst, dstStride, width, height,
                           libyuv::kFilterNone);
        return;
    }
    // Halving is an exact mean; past a shrink of two libyuv's other filters sample rather than
    // average, so the plane is halved until the last step shrinks by two at most. (libyuv's
    // 4-byte filters are not used: they weigh neighbours by 127/128 and darken every pixel.)
    // The halves live to the end: the last step reads the last of them.
    std::unique_ptr<uchar[]> halves[2];
    if (mode == BitmapInterpolationMode::Fant) {
        for (int at = 0; !exactInOnePass(srcWidth, srcHeight, width, height); at ^= 1) {
            const int w = srcWidth > 2 * width ? (srcWidth + 1) / 2 : srcWidth;
            const int h = srcHeight > 2 * height ? (srcHeight + 1) / 2 : srcHeight;
            if (w == srcWidth && h == srcHeight)
                break;
            halves[at] = scratch(w, h);
            libyuv::ScalePlane(src, srcStride, srcWidth, srcHeight, halves[at].get(), w, w, h,
                               libyuv::kFilterBox);
            src = halves[at].get();
            srcStride = srcWidth = w;
            srcHeight = h;
        }
        if (exactInOnePass(srcWidth, srcHeight, width, height)) {
            libyuv::ScalePlane(src, srcStride, srcWidth, srcHeight, dst, dstStride, width, height,
                               libyuv::kFilterBox);
            return;
        }
    }
    scaleLinear(src, srcStride, srcWidth, srcHeight, dst, dstStride, width, height);
}

QImage scaled(const QImage& image, int width, int height, BitmapInterpolationMode mode,
              QByteArray* backing) {
    checkSize(quint64(width), quint64(height));
    if (image.width() == width && image.height() == height)
        return image;
    const bool nearest = mode == BitmapInterpolationMode::NearestNeighbor;
    const QImage src = filterable(image);
    const int sw = src.width();
    const int sh = src.height();
    if (sw > kMaxScaledSide || sh > kMaxScaledSide) {
        // Past the side libyuv takes; such long thin frames are rare and not worth a scaler.
        return src.scaled(width, height, Qt::IgnoreAspectRatio,
                          nearest ? Qt::FastTransformation : Qt::SmoothTransformation);
    }
    QImage dst = newImage(width, height, src.format(), backing);
    if (dst.isNull())
        throw ImagingError("out of memory while scaling");
    if (nearest) {
        // Picking pixels is exact in 4-byte images too.
        check(libyuv::ARGBScale(src.constBits(), int(src.bytesPerLine()), sw, sh, dst.bits(),
                                int(dst.bytesPerLine()), width, height, libyuv::kFilterNone),
              "scale the image");
    } else {
        // Each channel in a plane of its own; an opaque image's fourth byte stays 0xFF.
        const bool alpha = layoutOf(src.format())->alpha != Alpha::Opaque;
        const size_t from = size_t(sw) * size_t(sh);
        const size_t to = size_t(width) * size_t(height);
        std::vector<uchar> planes(4 * (from + to));
        uchar* in[4];
        uchar* out[4];
        for (int c = 0; c < 4; ++c) {
            in[c] = planes.data() + size_t(c) * from;
            out[c] = planes.data() + 4 * from + size_t(c) * to;
        }
        libyuv::SplitARGBPlane(src.constBits(), int(src.bytesPerLine()), in[0], sw, in[1], sw,
                               in[2], sw, alpha ? in[3] : nullptr, sw, sw, sh);
        for (int c = 0; c < (alpha ? 4 : 3); ++c)
            scalePlane(in[c], sw, sw, sh, out[c], width, width, height, mode);
        libyuv::MergeARGBPlane(out[0], width, out[1], width, out[2], width,
                               alpha ? out[3] : nullptr, width, dst.bits(), int(dst.bytesPerLine()),
                               width, height);
    }
    dst.setColorSpace(image.colorSpace());
    return dst;
}

std::pair<BitmapFlip, BitmapRotation> exifTurn(int orientation) {
    switch (orientation) {
    case 2:
        return {BitmapFlip::Horizontal, BitmapRotation::None};
    case 3:
        return {BitmapFlip::None, BitmapRotation::Clockwise180Degrees};
    case 4:
        return {BitmapFlip::Vertical, BitmapRotation::None};
    case 5:
        return {BitmapFlip::Horizontal, BitmapRotation::Clockwise270Degrees};
    case 6:
        return {BitmapFlip::None, BitmapRotation::Clockwise90Degrees};
    case 7:
        return {BitmapFlip::Horizontal, BitmapRotation::Clockwise90Degrees};
    case 8:
        return {BitmapFlip::None, BitmapRotation::Clockwise270Degrees};
    default:
        return {BitmapFlip::None, BitmapRotation::None};
    }
}

bool swapsAxes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

QImage oriented(const QImage& image, int orientation) {
    const auto [flip, rotation] = exifTurn(orientation);
    return turned(image, rotation, flip);
}

QImage turned(const QImage& input, BitmapRotation rotation, BitmapFlip flip) {
    if (rotation == BitmapRotation::None && flip == BitmapFlip::None)
        return input;
    QImage image = layoutOf(input.format()) ? input : filterable(input);
    const int w = image.width();
    const int h = image.height();
    if (flip != BitmapFlip::None) {
        QImage to(w, h, image.format());
        if (to.isNull())
            throw ImagingError("out of memory while flipping");
        if (flip == BitmapFlip::Horizontal) {
            check(libyuv::ARGBMirror(image.constBits(), int(image.bytesPerLine()), to.bits(),
                                     int(to.bytesPerLine()), w, h),
                  "mirror the image");
        } else {
            // A negative height copies the rows bottom up.
            check(libyuv::ARGBCopy(image.constBits(), int(image.bytesPerLine()), to.bits(),
                                   int(to.bytesPerLine()), w, -h),
                  "flip the image");
        }
        to.setColorSpace(image.colorSpace());
        image = to;
    }
    libyuv::RotationMode mode = libyuv::kRotate0;
    switch (rotation) {
    case BitmapRotation::None:
        return image;
    case BitmapRotation::Clockwise90Degrees:
        mode = libyuv::kRotate90;
        break;
    case BitmapRotation::Clockwise180Degrees:
        mode = libyuv::kRotate180;
        break;
    case BitmapRotation::Clockwise270Degrees:
        mode = libyuv::kRotate270;
        break;
    }
    const bool swaps = mode != libyuv::kRotate180;
    QImage to(swaps ? h : w, swaps ? w : h, image.format());
    if (to.isNull())
        throw ImagingError("out of memory while turning");
    check(libyuv::ARGBRotate(image.constBits(), int(image.bytesPerLine()), to.bits(),
                             int(to.bytesPerLine()), w, h, mode),
          "turn the image");
    to.setColorSpace(image.colorSpace());
    return to;
}

QImage transformed(QImage image, const BitmapTransform& t, QByteArray* backing) {
    const quint64 width = t.ScaledWidth ? *t.ScaledWidth : quint64(image.width());
    const quint64 height = t.ScaledHeight ? *t.ScaledHeight : quint64(image.height());
    checkSize(width, height);
    image = scaled(image, int(width), int(height), t.InterpolationMode, backing);
    image = turned(image, t.Rotation, t.Flip);

    if (t.Bounds) {
        const BitmapBounds& b = *t.Bounds;
        if (b.Width == 0 || b.Height == 0 || quint64(b.X) + b.Width > quint64(image.width()) ||
            quint64(b.Y) + b.Height > quint64(image.height()))
            throw ImagingError("bounds reach outside the image");
        if (b.X != 0 || b.Y != 0 || int(b.Width) != image.width() ||
            int(b.Height) != image.height())
            image = image.copy(int(b.X), int(b.Y), int(b.Width), int(b.Height));
    }
    if (image.isNull())
        throw ImagingError("out of memory while transforming");
    return image;
}

namespace {

// `image` converted into `out` (same size, a 4-byte format): false when libyuv has no such
// conversion (alpha dropped keeps Qt's meaning: composed on black for premultiplied pixels).
bool convertInto(const QImage& image, uchar* out, int outStride, QImage::Format format) {
    const auto from = layoutOf(image.format());
    const auto to = layoutOf(format);
    if (!from || !to || (to->alpha == Alpha::Opaque && from->alpha != Alpha::Opaque))
        return false;
    const int w = image.width();
    const int h = image.height();
    const int inStride = int(image.bytesPerLine());
    // Swapping red and blue is one shuffle whichever way it goes.
    if (from->rgbaOrder != to->rgbaOrder)
        check(libyuv::ARGBToABGR(image.constBits(), inStride, out, outStride, w, h),
              "reorder the pixels");
    else
        check(libyuv::ARGBCopy(image.constBits(), inStride, out, outStride, w, h),
              "copy the pixels");
    // Opaque pixels carry 0xFF, the same in every alpha mode.
    if (from->alpha == Alpha::Straight && to->alpha == Alpha::Premultiplied)
        check(libyuv::ARGBAttenuate(out, outStride, out, outStride, w, h),
              "premultiply the pixels");
    else if (from->alpha == Alpha::Premultiplied && to->alpha == Alpha::Straight)
        check(libyuv::ARGBUnattenuate(out, outStride, out, outStride, w, h),
              "unpremultiply the pixels");
    return true;
}

} // namespace

bool isFourByte(QImage::Format format) {
    return layoutOf(format).has_value();
}

QImage converted(const QImage& image, QImage::Format format) {
    if (image.format() == format || image.isNull())
        return image;
    QImage out(image.width(), image.height(), format);
    if (out.isNull())
        throw ImagingError("out of memory while converting pixels");
    if (!convertInto(image, out.bits(), int(out.bytesPerLine()), format))
        return image.convertToFormat(format);
    out.setColorSpace(image.colorSpace());
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

QByteArray toPixelBytes(const QImage& image, BitmapPixelFormat format, BitmapAlphaMode alpha,
                        const QByteArray& backing) {
    const QImage::Format target = SoftwareBitmap::qtFormat(format, alpha);
    if (target == QImage::Format_Invalid)
        throw ImagingError("unsupported pixel format");
    // Opaque formats already hold the target's bytes: no conversion pass needed.
    const bool sameBytes =
        image.format() == target ||
        (image.format() == QImage::Format_RGBX8888 && format == BitmapPixelFormat::Rgba8) ||
        (image.format() == QImage::Format_RGB32 && format == BitmapPixelFormat::Bgra8);
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    const auto* held = reinterpret_cast<const uchar*>(backing.constData());
    if (sameBytes && !backing.isNull() && image.constBits() == held &&
        image.bytesPerLine() == rowBytes && backing.size() == rowBytes * image.height())
        return backing;
    QByteArray bytes(rowBytes * image.height(), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    if (!sameBytes && convertInto(image, out, int(rowBytes), target))
        return bytes;
    const QImage pixels = sameBytes ? image : image.convertToFormat(target);
    if (pixels.isNull())
        throw ImagingError("out of memory while converting pixels");
    check(libyuv::ARGBCopy(pixels.constBits(), int(pixels.bytesPerLine()), out, int(rowBytes),
                           pixels.width(), pixels.height()),
          "copy the pixels");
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
