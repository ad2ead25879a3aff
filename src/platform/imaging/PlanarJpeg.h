// JPEG straight from 4:2:0 planes, for frames that are already YUV (camera frames): no RGB pass.
// YuvImage is a value type owned by its maker; encode() is safe on any thread (one TurboJPEG
// handle per thread).
#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>

namespace pivora::platform {

// Full-range BT.601 Y, U and V planes (as JPEG stores them), 4:2:0, one buffer. The chroma planes
// are half the size rounded up; rows start 16-byte aligned.
class YuvImage {
public:
    YuvImage() = default;
    // Uninitialised pixels. Throws ImagingError for an empty or oversized image.
    YuvImage(int width, int height);

    bool isNull() const { return !data_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }

    // Plane 0 is Y, 1 is U (Cb), 2 is V (Cr).
    uint8_t* plane(int i) { return data_.get() + offset(i); }
    const uint8_t* plane(int i) const { return data_.get() + offset(i); }
    int stride(int i) const { return i == 0 ? lumaStride_ : chromaStride_; }

private:
    size_t offset(int i) const;

    int width_ = 0;
    int height_ = 0;
    int lumaStride_ = 0;
    int chromaStride_ = 0;
    std::shared_ptr<uint8_t[]> data_;
};

namespace planarjpeg {

// `quality` 1..100; the JFIF header says `dpi` both ways. Throws ImagingError.
QByteArray encode(const YuvImage& image, int quality, double dpi = 96.0);

} // namespace planarjpeg

} // namespace pivora::platform
