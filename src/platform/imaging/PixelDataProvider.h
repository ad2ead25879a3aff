// The pixels a decoder delivered: tightly packed rows, 4 bytes a pixel. A JPEG's pixels may be
// held as the YCbCr planes it decodes to, which an encoder takes as they are, and may be made
// only where they are taken: where an encoder encodes, or by the thread that detaches them. A
// plain value.
#pragma once

#include "platform/imaging/I420Image.h"
#include "platform/imaging/SoftwareBitmap.h"

#include <QByteArray>
#include <functional>
#include <utility>

namespace pivora::platform {

class PixelDataProvider {
public:
    PixelDataProvider() = default;
    explicit PixelDataProvider(QByteArray pixels) : pixels_(std::move(pixels)) {}
    PixelDataProvider(I420Image planes, BitmapPixelFormat format)
        : planes_(std::move(planes)), format_(format) {}
    // Pixels `make` makes when they are first taken, from an image of `sourcePixels` pixels. It
    // may throw ImagingError then.
    static PixelDataProvider deferred(std::function<PixelDataProvider()> make,
                                      quint64 sourcePixels);
    // The pixels of the image the deferred pixels are made from; 0 for pixels already made.
    quint64 sourcePixels() const { return make_ ? sourcePixels_ : 0; }

    // Hands the array over, made now if it was deferred; the provider is empty afterwards.
    QByteArray DetachPixelData();

    // The pixels made, bytes or planes: CPU work when they were deferred.
    PixelDataProvider made() const;
    // The planes the pixels are, when they are planes; null otherwise (and while deferred).
    const I420Image& planes() const { return planes_; }

private:
    QByteArray pixels_;
    I420Image planes_;
    BitmapPixelFormat format_ = BitmapPixelFormat::Unknown;
    std::function<PixelDataProvider()> make_;
    quint64 sourcePixels_ = 0;
};

} // namespace pivora::platform
