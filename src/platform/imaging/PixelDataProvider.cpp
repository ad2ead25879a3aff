/*
 * Gives out a decoder's pixels as bytes, making them as late as possible: deferred pixels are made
 * first, planes are then turned into RGB, and the bytes are moved out.
 */
#include "platform/imaging/PixelDataProvider.h"

#include "platform/imaging/ImageOps.h"

namespace pivora::platform {

PixelDataProvider PixelDataProvider::deferred(std::function<PixelDataProvider()> make,
                                              quint64 sourcePixels) {
    PixelDataProvider provider;
    provider.make_ = std::move(make);
    provider.sourcePixels_ = sourcePixels;
    return provider;
}

PixelDataProvider PixelDataProvider::made() const {
    // Nothing is stored, so each call on a deferred provider runs make_ again.
    return make_ ? make_() : *this;
}

QByteArray PixelDataProvider::DetachPixelData() {
    // If make_ throws, the assignment does not happen and the provider stays deferred.
    if (make_)
        *this = made();
    if (!planes_.isNull()) {
        QByteArray backing;
        const QImage image = planes_.toImage(
            format_ == BitmapPixelFormat::Bgra8 ? QImage::Format_RGB32 : QImage::Format_RGBX8888,
            &backing);
        // Opaque: straight and premultiplied pixels are the same bytes.
        pixels_ = imageops::toPixelBytes(image, format_, BitmapAlphaMode::Straight, backing);
        planes_ = I420Image();
    }
    // Leaves an empty array behind, so a second call returns no pixels.
    return std::exchange(pixels_, QByteArray());
}

} // namespace pivora::platform
