/*
 * Lays out the three planes of a 4:2:0 picture in one buffer and compresses them to JPEG with
 * TurboJPEG. The constructor fixes the strides and allocates, the caller fills the planes, and
 * encode() passes plane pointers and strides to the library, copies the result into a QByteArray
 * and patches the density in its header. The compressor handle is reused by later calls on the
 * same thread until an error or the thread's end.
 */
#include "platform/imaging/PlanarJpeg.h"

#include "platform/imaging/BitmapTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <turbojpeg.h>

namespace pivora::platform {

namespace {

constexpr int kMaxSide = 65500; // the most a JPEG holds

// Rounds up to a multiple of 16: 16 stays 16, 17 becomes 32.
int alignedStride(int width) {
    return (width + 15) & ~15;
}

// One handle per thread, thrown away after any failure so that no half-done state reaches the
// next frame.
struct Compressor {
    tjhandle handle = nullptr;
    ~Compressor() { discard(); }
    tjhandle get() {
        if (!handle)
            handle = tjInitCompress();
        return handle;
    }
    void discard() {
        if (handle)
            tjDestroy(handle);
        handle = nullptr;
    }
};

Compressor& compressor() {
    thread_local Compressor codec;
    return codec;
}

} // namespace

YuvImage::YuvImage(int width, int height) : width_(width), height_(height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        throw ImagingError("image size out of range for JPEG");
    lumaStride_ = alignedStride(width);
    chromaStride_ = alignedStride(chromaWidth());
    // offset(3) is the end of the last plane, hence the total size; it reads both strides, so they
    // are set first. For 5 x 3 pixels: 48 luma bytes and two chroma planes of 32 make 112.
    data_ = std::make_shared_for_overwrite<uint8_t[]>(offset(3));
}

size_t YuvImage::offset(int i) const {
    const size_t luma = size_t(lumaStride_) * size_t(height_);
    const size_t chroma = size_t(chromaStride_) * size_t(chromaHeight());
    return i == 0 ? 0 : luma + chroma * size_t(i - 1);
}

QByteArray planarjpeg::encode(const YuvImage& image, int quality, double dpi) {
    if (image.isNull())
        throw ImagingError("no image to encode as JPEG");
    const unsigned char* planes[3] = {image.plane(0), image.plane(1), image.plane(2)};
    const int strides[3] = {image.stride(0), image.stride(1), image.stride(2)};
    Compressor& codec = compressor();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompressFromYUVPlanes(codec.get(), planes, image.width(), strides, image.height(),
                                TJSAMP_420, &out, &size, std::clamp(quality, 1, 100), 0) != 0) {
        tjFree(out);
        // Read before discard(), which destroys the handle the error belongs to.
        const std::string why = tjGetErrorStr2(codec.get());
        codec.discard();
        throw ImagingError("JPEG encoding failed: " + why);
    }
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    // TurboJPEG's JFIF header gives an aspect ratio only; the density goes in as for every JPEG
    // this app writes.
    if (bytes.size() > 18 && uchar(bytes[2]) == 0xFF && uchar(bytes[3]) == 0xE0 &&
        std::memcmp(bytes.constData() + 6, "JFIF\0", 5) == 0) {
        // Stored high byte first, for X and then Y: 300 becomes 0x01, 0x2C.
        const auto density = quint16(std::clamp<long>(std::lround(dpi), 1, 65535));
        bytes[13] = 1; // dots per inch
        bytes[14] = bytes[16] = char(density >> 8);
        bytes[15] = bytes[17] = char(density & 0xFF);
    }
    return bytes;
}

} // namespace pivora::platform
