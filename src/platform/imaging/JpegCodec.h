// JPEG through TurboJPEG: header with EXIF orientation and ICC profile, decode, encode. Safe on
// any thread (one TurboJPEG handle per thread).
#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

namespace pivora::platform::jpeg {

struct Header {
    int width = 0;
    int height = 0;
    int orientation = 1; // EXIF value 1..8
    QByteArray iccProfile;
};

bool looksLikeJpeg(const QByteArray& bytes);
// nullopt when TurboJPEG cannot read the header.
std::optional<Header> readHeader(const QByteArray& bytes);
// The stored pixels, as RGB32 (B, G, R, 0xFF in memory) or RGBX8888; null on failure. With
// `backing`, made as imageops::newImage() makes them.
QImage decode(const QByteArray& bytes, const Header& header, bool bgraOrder,
              QByteArray* backing = nullptr);
// `quality` 1..100. `orientation` other than 1 is written as an EXIF tag. Throws ImagingError.
QByteArray encode(const QImage& image, int quality, double dpiX, double dpiY, int orientation = 1);

} // namespace pivora::platform::jpeg
