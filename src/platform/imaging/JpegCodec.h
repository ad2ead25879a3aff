// JPEG through TurboJPEG: header with EXIF orientation and ICC profile, decode, encode, from and
// to RGB or YCbCr planes. Safe on any thread (one TurboJPEG handle per thread).
#pragma once

#include "platform/imaging/I420Image.h"

#include <QByteArray>
#include <QImage>
#include <optional>

namespace pivora::platform::jpeg {

struct Header {
    int width = 0;
    int height = 0;
    int orientation = 1; // EXIF value 1..8
    QByteArray iccProfile;
    int subsampling = -1; // TurboJPEG's TJSAMP_ value
};

bool looksLikeJpeg(const QByteArray& bytes);
// nullopt when TurboJPEG cannot read the header.
std::optional<Header> readHeader(const QByteArray& bytes);
// The stored pixels, as RGB32 (B, G, R, 0xFF in memory) or RGBX8888; null on failure. With
// `backing`, made as imageops::newImage() makes them.
QImage decode(const QByteArray& bytes, const Header& header, bool bgraOrder,
              QByteArray* backing = nullptr);
// The stored YCbCr planes as 4:2:0 without a pass through RGB (other chroma layouts are brought
// to it); null on failure or for a layout libyuv cannot convert. With `reduction` 2, 4 or 8 the
// planes are that many times smaller on each side (rounded up), made from fewer of the DCT's
// coefficients at a fraction of the cost.
I420Image decodeI420(const QByteArray& bytes, const Header& header, int reduction = 1);
// The largest of those reductions that leaves the image at least `width` x `height`; 1 when
// none does.
int reductionFor(const Header& header, int width, int height);
// `quality` 1..100. `orientation` other than 1 is written as an EXIF tag. Throws ImagingError.
QByteArray encode(const QImage& image, int quality, double dpiX, double dpiY, int orientation = 1);
// The same from planes, as they are (limited-range planes are stretched to JPEG's full range).
QByteArray encode(const I420Image& image, int quality, double dpiX, double dpiY,
                  int orientation = 1);

} // namespace pivora::platform::jpeg
