/*
 * Allocates a transparent bitmap once its size is checked, and copies raw bytes into it.
 */
#include "platform/imaging/WriteableBitmap.h"

#include "platform/imaging/ImageOps.h"

#include <algorithm>
#include <cstring>

namespace pivora::platform {

WriteableBitmap::WriteableBitmap(quint32 width, quint32 height) {
    imageops::checkSize(width, height);
    image_ = QImage(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image_.isNull())
        throw ImagingError("out of memory for a writeable bitmap");
    image_.fill(Qt::transparent);
}

quint64 WriteableBitmap::writePixelBuffer(const QByteArray& bytes) {
    const auto buffer = PixelBuffer();
    // The shorter length wins: a 2 x 2 bitmap takes 16 of 20 bytes, while 10 bytes leave its last
    // 6 unchanged.
    const size_t n = std::min(buffer.size(), size_t(bytes.size()));
    std::memcpy(buffer.data(), bytes.constData(), n);
    return n;
}

} // namespace pivora::platform
