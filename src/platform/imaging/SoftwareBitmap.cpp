/*
 * Backs a bitmap with a QImage whose format matches the requested byte order and alpha mode. Both
 * ways of making one go through qtFormat(): the constructor allocates cleared pixels, fromImage()
 * converts an existing image. A combination without a Qt format ends as a null bitmap, not an
 * exception.
 */
#include "platform/imaging/SoftwareBitmap.h"

#include "platform/imaging/ImageOps.h"

namespace pivora::platform {

QImage::Format SoftwareBitmap::qtFormat(platform::BitmapPixelFormat format,
                                        platform::BitmapAlphaMode alpha) {
    // Ignore takes the same formats as Straight, so its alpha byte is still stored.
    const bool premultiplied = alpha == platform::BitmapAlphaMode::Premultiplied;
    switch (format) {
    case platform::BitmapPixelFormat::Rgba8:
        // Format_RGBA8888 is R, G, B, A in memory on every byte order.
        return premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
    case platform::BitmapPixelFormat::Bgra8:
        // ARGB32 is a native 32-bit word: B, G, R, A in memory on little-endian machines.
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "Bgra8 relies on a little-endian ARGB32");
        return premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
    case platform::BitmapPixelFormat::Unknown:
        break;
    }
    return QImage::Format_Invalid;
}

SoftwareBitmap::SoftwareBitmap(platform::BitmapPixelFormat format, int width, int height,
                               platform::BitmapAlphaMode alpha)
    : image_(width, height, qtFormat(format, alpha)), format_(format), alpha_(alpha) {
    // QImage leaves new pixels uninitialised; it is null when the format is invalid or allocation
    // fails.
    if (!image_.isNull())
        image_.fill(Qt::transparent);
}

SoftwareBitmap SoftwareBitmap::fromImage(const QImage& image, platform::BitmapPixelFormat format,
                                         platform::BitmapAlphaMode alpha) {
    SoftwareBitmap bitmap;
    const QImage::Format target = qtFormat(format, alpha);
    // The bitmap returned here keeps format Unknown, whereas the constructor records the requested
    // format even when its image is null.
    if (image.isNull() || target == QImage::Format_Invalid)
        return bitmap;
    bitmap.image_ = imageops::converted(image, target);
    bitmap.format_ = format;
    bitmap.alpha_ = alpha;
    return bitmap;
}

} // namespace pivora::platform
