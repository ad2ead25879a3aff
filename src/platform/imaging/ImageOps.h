// The pixel work shared by the decoder, the encoder and the display bitmap: scaling with each
// interpolation mode, EXIF orientation, the transform, and pixel arrays in and out. Pure
// functions on QImage; safe on any thread.
#pragma once

#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/SoftwareBitmap.h"

#include <QByteArray>
#include <QImage>

namespace pivora::platform::imageops {

// Largest image side and area accepted anywhere: past them an announced or decoded size is
// rejected rather than allocated. The side is the most a JPEG can hold, as TurboJPEG writes it.
inline constexpr quint32 kMaxSide = 65500;
inline constexpr quint64 kMaxPixels = 64ull * 1024 * 1024;

// Throws ImagingError unless 1 <= width, height and the area is within the limits.
void checkSize(quint64 width, quint64 height);

// A new image, its pixels tightly packed; with `backing`, they live in a new array stored there,
// which the image keeps alive, so the pixel bytes can be handed on without a copy.
QImage newImage(int width, int height, QImage::Format format, QByteArray* backing = nullptr);

// The image itself when the size stays; otherwise a new one, made in `backing` when given.
QImage scaled(const QImage& image, int width, int height, BitmapInterpolationMode mode,
              QByteArray* backing = nullptr);

// `orientation` is the EXIF value 1..8; others leave the image as it is.
QImage oriented(const QImage& image, int orientation);
bool swapsAxes(int orientation);

// Scale, flip, rotate, bounds. Throws ImagingError for a zero or oversized scale and for
// bounds that reach outside the image (no pixel outside it is read).
// `backing` as for scaled().
QImage transformed(QImage image, const BitmapTransform& transform, QByteArray* backing = nullptr);

// Tightly packed rows, 4 bytes a pixel: `backing` itself when it holds the image's pixels in
// the asked format, else a new array.
QByteArray toPixelBytes(const QImage& image, BitmapPixelFormat format, BitmapAlphaMode alpha,
                        const QByteArray& backing = {});
// A read-only image over `pixels`, which it keeps alive (no copy).
QImage fromPixelBytes(const QByteArray& pixels, BitmapPixelFormat format, BitmapAlphaMode alpha,
                      quint32 width, quint32 height);

} // namespace pivora::platform::imageops
