// An uncompressed bitmap in memory: 8-bit RGBA or BGRA pixels, straight or premultiplied alpha.
// A value type with shared, copy-on-write pixels; usable from any thread, one writer at a time.
#pragma once

#include <QImage>

namespace pivora::platform {

enum class BitmapPixelFormat { Unknown, Rgba8, Bgra8 };
enum class BitmapAlphaMode { Premultiplied, Straight, Ignore };

class SoftwareBitmap {
public:
    SoftwareBitmap() = default;
    SoftwareBitmap(platform::BitmapPixelFormat format, int width, int height,
                   platform::BitmapAlphaMode alpha = platform::BitmapAlphaMode::Premultiplied);

    // Takes `image` converted to the given pixel format and alpha mode.
    static SoftwareBitmap
    fromImage(const QImage& image, platform::BitmapPixelFormat format,
              platform::BitmapAlphaMode alpha = platform::BitmapAlphaMode::Premultiplied);

    bool isNull() const { return image_.isNull(); }
    int PixelWidth() const { return image_.width(); }
    int PixelHeight() const { return image_.height(); }
    platform::BitmapPixelFormat pixelFormat() const { return format_; }
    platform::BitmapAlphaMode alphaMode() const { return alpha_; }

    // The pixels, 4 bytes each, rows `stride()` bytes apart.
    const uchar* data() const { return image_.constBits(); }
    uchar* data() { return image_.bits(); }
    qsizetype stride() const { return image_.bytesPerLine(); }

    // The pixels as a QImage whose byte layout is this bitmap's (no copy).
    const QImage& image() const { return image_; }

    // The Qt image format that holds the given pixel format and alpha mode byte for byte.
    static QImage::Format qtFormat(platform::BitmapPixelFormat format,
                                   platform::BitmapAlphaMode alpha);

private:
    QImage image_;
    platform::BitmapPixelFormat format_ = platform::BitmapPixelFormat::Unknown;
    platform::BitmapAlphaMode alpha_ = platform::BitmapAlphaMode::Premultiplied;
};

} // namespace pivora::platform
