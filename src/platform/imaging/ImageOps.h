// The pixel work shared by the decoder, the encoder and the display bitmap: scaling with each
// interpolation mode, EXIF orientation, the transform, conversions between 4-byte formats, and
// pixel arrays in and out. libyuv does the work on 4-byte images (Qt only for other formats and
// sides past libyuv's limit). Pure functions on QImage; safe on any thread.
#pragma once

#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/SoftwareBitmap.h"

#include <QByteArray>
#include <QImage>
#include <utility>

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
// Fant averages the source area under each target pixel when shrinking and interpolates
// linearly when enlarging; Linear and Cubic interpolate linearly (libyuv has no cubic filter).
QImage scaled(const QImage& image, int width, int height, BitmapInterpolationMode mode,
              QByteArray* backing = nullptr);

// libyuv scales from no wider or taller source than this.
inline constexpr int kMaxScaledSide = 32768;

// One plane of one byte a sample scaled as scaled() scales an image. Throws ImagingError for a
// source side past kMaxScaledSide.
void scalePlane(const uchar* src, int srcStride, int srcWidth, int srcHeight, uchar* dst,
                int dstStride, int width, int height, BitmapInterpolationMode mode);

// The flip and clockwise turn that show a picture stored with EXIF `orientation` (1..8; others
// leave it as it is): flip first, then turn.
std::pair<BitmapFlip, BitmapRotation> exifTurn(int orientation);
QImage oriented(const QImage& image, int orientation);
bool swapsAxes(int orientation);
// Flipped, then turned clockwise.
QImage turned(const QImage& image, BitmapRotation rotation, BitmapFlip flip = BitmapFlip::None);

// Scale, flip, rotate, bounds. Throws ImagingError for a zero or oversized scale and for
// bounds that reach outside the image (no pixel outside it is read).
// `backing` as for scaled().
QImage transformed(QImage image, const BitmapTransform& transform, QByteArray* backing = nullptr);

// `image` in `format`: the image itself when it already is; libyuv between the 4-byte formats
// (byte order and alpha), Qt otherwise.
QImage converted(const QImage& image, QImage::Format format);
// One of the 4-byte RGB formats libyuv works on (either byte order, any alpha).
bool isFourByte(QImage::Format format);

// Tightly packed rows, 4 bytes a pixel: `backing` itself when it holds the image's pixels in
// the asked format, else a new array.
QByteArray toPixelBytes(const QImage& image, BitmapPixelFormat format, BitmapAlphaMode alpha,
                        const QByteArray& backing = {});
// A read-only image over `pixels`, which it keeps alive (no copy).
QImage fromPixelBytes(const QByteArray& pixels, BitmapPixelFormat format, BitmapAlphaMode alpha,
                      quint32 width, quint32 height);

} // namespace pivora::platform::imageops
