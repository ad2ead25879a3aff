// Pixels as JPEG and video keep them: a luma plane and two chroma planes of half the width and
// height (rounded up), one byte a sample, in one shared array. The form in which frames are
// scaled, turned and handed to the JPEG encoder without a pass through RGB. A value type with
// shared, copy-on-write planes; usable from any thread, one writer at a time.
#pragma once

#include "platform/imaging/BitmapTransform.h"

#include <QByteArray>
#include <QImage>

namespace pivora::platform {

class I420Image {
public:
    // Full: JPEG's 0..255. Limited: video's 16..235 for luma and 16..240 for chroma, as most
    // cameras deliver; both with the BT.601 matrix.
    enum class Range { Full, Limited };

    I420Image() = default;
    // Planes of unset content. Throws ImagingError for a size outside imageops::checkSize.
    I420Image(int width, int height, Range range = Range::Full);

    // Copies of a camera's or decoder's frame.
    static I420Image fromI420(const uchar* y, int yStride, const uchar* u, int uStride,
                              const uchar* v, int vStride, int width, int height, Range range);
    static I420Image fromNv12(const uchar* y, int yStride, const uchar* uv, int uvStride, int width,
                              int height, Range range);
    static I420Image fromYuy2(const uchar* yuy2, int stride, int width, int height, Range range);
    // A 4-byte image's colour as it is (alpha ignored), in full range.
    static I420Image fromImage(const QImage& image);

    bool isNull() const { return planes_.isNull(); }
    int width() const { return width_; }
    int height() const { return height_; }
    Range range() const { return range_; }
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }

    // Rows packed: the luma stride is width(), the chroma strides chromaWidth().
    const uchar* y() const { return plane(0); }
    const uchar* u() const { return plane(1); }
    const uchar* v() const { return plane(2); }
    uchar* y() { return plane(0); }
    uchar* u() { return plane(1); }
    uchar* v() { return plane(2); }

    // Each plane as imageops::scalePlane() scales it. Throws ImagingError for a size outside
    // imageops::checkSize or a source side past imageops::kMaxScaledSide.
    I420Image scaled(int width, int height,
                     BitmapInterpolationMode mode = BitmapInterpolationMode::Fant) const;
    // Flipped, then turned clockwise.
    I420Image turned(BitmapRotation rotation, BitmapFlip flip = BitmapFlip::None) const;
    // The same picture in full range (itself when it already is).
    I420Image fullRange() const;
    // RGB32 (B, G, R, 0xFF in memory) or RGBX8888, the chroma interpolated between samples;
    // with `backing`, made as imageops::newImage() makes it.
    QImage toImage(QImage::Format format = QImage::Format_RGB32,
                   QByteArray* backing = nullptr) const;

private:
    const uchar* plane(int i) const;
    uchar* plane(int i);

    int width_ = 0;
    int height_ = 0;
    Range range_ = Range::Full;
    QByteArray planes_;
};

} // namespace pivora::platform
