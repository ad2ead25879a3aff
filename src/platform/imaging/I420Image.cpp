/*
 * Holds a frame's luma and two chroma planes back to back in one byte array and does the per-plane
 * work on them with libyuv. Frames enter through the from functions, which copy or convert into
 * freshly sized planes, pass through scaling, turning or range expansion, and leave through
 * toImage(). Each of these steps builds a new image and leaves its source unchanged, or returns a
 * sharing copy when there is nothing to do. The range travels with the planes and decides at the
 * end which conversion matrix is used. Sizes that are rejected and failing libyuv calls surface as
 * ImagingError.
 */
#include "platform/imaging/I420Image.h"

#include "platform/imaging/ImageOps.h"

#include <algorithm>
#include <libyuv.h>

namespace pivora::platform {

namespace {

// libyuv returns 0 on success and nonzero for arguments or memory it cannot work with, so each
// status has to pass through here or a failure would leave unset pixels in the result.
void check(int status, const char* what) {
    if (status != 0)
        throw ImagingError(std::string("libyuv could not ") + what);
}

libyuv::RotationMode rotationMode(BitmapRotation rotation) {
    switch (rotation) {
    case BitmapRotation::Clockwise90Degrees:
        return libyuv::kRotate90;
    case BitmapRotation::Clockwise180Degrees:
        return libyuv::kRotate180;
    case BitmapRotation::Clockwise270Degrees:
        return libyuv::kRotate270;
    case BitmapRotation::None:
        break;
    }
    return libyuv::kRotate0;
}

// Video's 16..235 (luma) and 16..240 (chroma, around 128) stretched to 0..255, in 8 fraction
// bits, rounded.
void expand(const uchar* in, uchar* out, size_t count, int offset, int gain, int centre) {
    for (size_t i = 0; i < count; ++i) {
        // With luma's offset 16 and gain 298, 235 gives (219 * 298 + 128) >> 8 = 255 and 16 gives
        // 0. Samples may lie outside the nominal range: luma 0 comes to -19, which would wrap to a
        // bright value without the clamp.
        const int v = (((int(in[i]) - offset) * gain + 128) >> 8) + centre;
        out[i] = uchar(std::clamp(v, 0, 255));
    }
}

} // namespace

I420Image::I420Image(int width, int height, Range range)
    : width_(width), height_(height), range_(range) {
    // A negative side becomes 0 and is rejected as such. The check runs before the products below,
    // so they are taken from accepted sizes only.
    imageops::checkSize(quint64(std::max(width, 0)), quint64(std::max(height, 0)));
    const qsizetype luma = qsizetype(width) * height;
    const qsizetype chroma = qsizetype(chromaWidth()) * chromaHeight();
    // An odd size rounds the chroma up: 5 x 3 needs 15 luma bytes and twice 3 * 2 = 6 chroma
    // bytes, 27 in all.
    planes_ = QByteArray(luma + 2 * chroma, Qt::Uninitialized);
}

const uchar* I420Image::plane(int i) const {
    const qsizetype luma = qsizetype(width_) * height_;
    const qsizetype chroma = qsizetype(chromaWidth()) * chromaHeight();
    // For 5 x 3 the planes start at 0, 15 and 21. The constructor's allocation follows the same
    // sums, so the two must change together.
    const qsizetype at = i == 0 ? 0 : luma + (i - 1) * chroma;
    return reinterpret_cast<const uchar*>(planes_.constData()) + at;
}

uchar* I420Image::plane(int i) {
    // The const overload reads through constData(), which does not unshare, so without this a
    // write would show in every copy of the image.
    planes_.detach();
    return const_cast<uchar*>(std::as_const(*this).plane(i));
}

I420Image I420Image::fromI420(const uchar* y, int yStride, const uchar* u, int uStride,
                              const uchar* v, int vStride, int width, int height, Range range) {
    I420Image out(width, height, range);
    check(libyuv::I420Copy(y, yStride, u, uStride, v, vStride, out.y(), out.width(), out.u(),
                           out.chromaWidth(), out.v(), out.chromaWidth(), width, height),
          "copy the frame");
    return out;
}

I420Image I420Image::fromNv12(const uchar* y, int yStride, const uchar* uv, int uvStride, int width,
                              int height, Range range) {
    I420Image out(width, height, range);
    // NV12 keeps U and V interleaved in one half-size plane; they are split into the two packed
    // planes here.
    check(libyuv::NV12ToI420(y, yStride, uv, uvStride, out.y(), out.width(), out.u(),
                             out.chromaWidth(), out.v(), out.chromaWidth(), width, height),
          "convert the NV12 frame");
    return out;
}

I420Image I420Image::fromYuy2(const uchar* yuy2, int stride, int width, int height, Range range) {
    I420Image out(width, height, range);
    // YUY2 has chroma for every row, so each pair of rows is merged into one chroma row.
    check(libyuv::YUY2ToI420(yuy2, stride, out.y(), out.width(), out.u(), out.chromaWidth(),
                             out.v(), out.chromaWidth(), width, height),
          "convert the YUY2 frame");
    return out;
}

I420Image I420Image::fromImage(const QImage& input) {
    const QImage image =
        imageops::isFourByte(input.format()) ? input : input.convertToFormat(QImage::Format_RGB32);
    // A null input has size 0 and is thrown out by this constructor.
    I420Image out(image.width(), image.height(), Range::Full);
    // libyuv names formats by a 32-bit word: its "ARGB" is B, G, R, A in memory, "ABGR" is
    // R, G, B, A.
    const bool rgbaOrder = image.format() == QImage::Format_RGBX8888 ||
                           image.format() == QImage::Format_RGBA8888 ||
                           image.format() == QImage::Format_RGBA8888_Premultiplied;
    // The J420 conversions write full-range BT.601, which is what the Range::Full given to the
    // constructor promises.
    const auto convert = rgbaOrder ? libyuv::ABGRToJ420 : libyuv::ARGBToJ420;
    check(convert(image.constBits(), int(image.bytesPerLine()), out.y(), out.width(), out.u(),
                  out.chromaWidth(), out.v(), out.chromaWidth(), out.width(), out.height()),
          "convert the image");
    return out;
}

I420Image I420Image::scaled(int width, int height, BitmapInterpolationMode mode) const {
    imageops::checkSize(quint64(std::max(width, 0)), quint64(std::max(height, 0)));
    if (width == width_ && height == height_)
        return *this;
    I420Image to(width, height, range_);
    imageops::scalePlane(y(), width_, width_, height_, to.y(), width, width, height, mode);
    for (int c = 1; c <= 2; ++c)
        imageops::scalePlane(plane(c), chromaWidth(), chromaWidth(), chromaHeight(), to.plane(c),
                             to.chromaWidth(), to.chromaWidth(), to.chromaHeight(), mode);
    return to;
}

I420Image I420Image::turned(BitmapRotation rotation, BitmapFlip flip) const {
    I420Image from = *this;
    if (flip != BitmapFlip::None) {
        I420Image to(width_, height_, range_);
        if (flip == BitmapFlip::Horizontal) {
            check(libyuv::I420Mirror(y(), width_, u(), chromaWidth(), v(), chromaWidth(), to.y(),
                                     width_, to.u(), chromaWidth(), to.v(), chromaWidth(), width_,
                                     height_),
                  "mirror the frame");
        } else {
            // A negative height copies the rows bottom up.
            check(libyuv::I420Copy(y(), width_, u(), chromaWidth(), v(), chromaWidth(), to.y(),
                                   width_, to.u(), chromaWidth(), to.v(), chromaWidth(), width_,
                                   -height_),
                  "flip the frame");
        }
        from = to;
    }
    const libyuv::RotationMode mode = rotationMode(rotation);
    if (mode == libyuv::kRotate0)
        return from;
    const bool swaps = mode != libyuv::kRotate180;
    // A quarter turn exchanges the sides: 640 x 480 becomes 480 x 640, and the chroma sizes follow
    // from that. The flip above kept the size, so width_ and height_ still describe the source.
    I420Image to(swaps ? height_ : width_, swaps ? width_ : height_, range_);
    check(libyuv::I420Rotate(from.y(), from.width(), from.u(), from.chromaWidth(), from.v(),
                             from.chromaWidth(), to.y(), to.width(), to.u(), to.chromaWidth(),
                             to.v(), to.chromaWidth(), width_, height_, mode),
          "turn the frame");
    return to;
}

I420Image I420Image::fullRange() const {
    // A null image has to leave here, since the constructor below rejects size 0.
    if (range_ == Range::Full || isNull())
        return *this;
    I420Image out(width_, height_, Range::Full);
    const size_t luma = size_t(width_) * size_t(height_);
    const size_t chroma = size_t(chromaWidth()) * size_t(chromaHeight());
    // Rows are packed without padding, so each plane is expanded as one run of bytes.
    expand(y(), out.y(), luma, 16, 298, 0);      // 255 / 219 = 1.164
    expand(u(), out.u(), chroma, 128, 291, 128); // 255 / 224 = 1.138
    expand(v(), out.v(), chroma, 128, 291, 128);
    return out;
}

QImage I420Image::toImage(QImage::Format format, QByteArray* backing) const {
    if (format != QImage::Format_RGB32 && format != QImage::Format_RGBX8888)
        throw ImagingError("frames convert to RGB32 or RGBX8888 only");
    QImage image = imageops::newImage(width_, height_, format, backing);
    if (image.isNull())
        throw ImagingError("out of memory while converting a frame");
    const bool full = range_ == Range::Full;
    // RGBX8888 is libyuv's "ABGR": the same conversion with the chroma planes swapped.
    const bool rgba = format == QImage::Format_RGBX8888;
    // The Yvu tables expect V where U normally goes, so table and plane order must be switched
    // together or the colours come out wrong. The I601 tables stretch limited range themselves, so
    // no fullRange() pass is needed first.
    const libyuv::YuvConstants* matrix =
        rgba ? (full ? &libyuv::kYvuJPEGConstants : &libyuv::kYvuI601Constants)
             : (full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants);
    check(libyuv::I420ToARGBMatrixFilter(y(), width_, rgba ? v() : u(), chromaWidth(),
                                         rgba ? u() : v(), chromaWidth(), image.bits(),
                                         int(image.bytesPerLine()), matrix, width_, height_,
                                         libyuv::kFilterBilinear),
          "convert the frame");
    return image;
}

} // namespace pivora::platform
