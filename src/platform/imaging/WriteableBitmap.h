// A display bitmap whose pixels are written directly: BGRA8, premultiplied, rows packed. Made
// and filled on any one thread, shown on the UI thread. Owned through std::shared_ptr.
#pragma once

#include <QByteArray>
#include <QImage>
#include <span>

namespace pivora::platform {

class WriteableBitmap {
public:
    // Throws ImagingError for a zero or oversized size.
    WriteableBitmap(quint32 width, quint32 height);

    int PixelWidth() const { return image_.width(); }
    int PixelHeight() const { return image_.height(); }

    // width x height x 4 bytes.
    std::span<uchar> PixelBuffer() { return {image_.bits(), size_t(image_.sizeInBytes())}; }
    // Writes `bytes` from the buffer's start; bytes past the buffer's end are not written.
    // Returns the count written.
    quint64 writePixelBuffer(const QByteArray& bytes);

    // The pixels, no copy.
    const QImage& image() const { return image_; }

private:
    QImage image_;
};

} // namespace pivora::platform
