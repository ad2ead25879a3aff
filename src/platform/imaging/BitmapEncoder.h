// Writes an image into a stream: JPEG (with "ImageQuality"), PNG or BMP from pixels or a
// software bitmap, or a re-encoding of a decoded image in that image's own format. Used on the
// thread that created it; FlushAsync encodes on a pool thread (small images on the calling
// thread). Owned through std::shared_ptr.
//
// FlushAsync writes through its own view at byte 0, leaving the stream's position where it was,
// so the caller can read the image from its first byte without a rewind. No thumbnail is ever
// embedded.
#pragma once

#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapPropertySet.h"
#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/PixelDataProvider.h"
#include "platform/imaging/SoftwareBitmap.h"
#include "platform/streams/IRandomAccessStream.h"

#include <QByteArray>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace pivora::platform {

class BitmapEncoder {
public:
    static inline const QByteArray JpegEncoderId = "jpeg";
    static inline const QByteArray PngEncoderId = "png";
    static inline const QByteArray BmpEncoderId = "bmp";

    // JPEG quality when no "ImageQuality" option is given.
    static constexpr int kDefaultJpegQuality = 90;

    // Throws ImagingError for an unknown encoder or an "ImageQuality" outside 0..1.
    static QCoro::Task<std::shared_ptr<BitmapEncoder>>
    CreateAsync(QByteArray encoderId, std::shared_ptr<IRandomAccessStream> stream,
                BitmapPropertySet options = {});
    // Re-encodes `decoder`'s image (stored orientation, kept as a tag for JPEG) in its format.
    // Throws ImagingError for a format that cannot be written (GIF).
    static QCoro::Task<std::shared_ptr<BitmapEncoder>>
    CreateForTranscodingAsync(std::shared_ptr<IRandomAccessStream> stream,
                              std::shared_ptr<BitmapDecoder> decoder);

    platform::BitmapTransform& BitmapTransform() { return transform_; }

    // Throws ImagingError when `pixels` holds fewer than width x height x 4 bytes.
    void SetPixelData(BitmapPixelFormat format, BitmapAlphaMode alpha, quint32 width,
                      quint32 height, double dpiX, double dpiY, QByteArray pixels);
    // The same with a decoder's pixels as they came: its planes taken without a conversion, and
    // pixels it left to be made made at the flush, on the pool.
    void SetPixelData(BitmapPixelFormat format, BitmapAlphaMode alpha, quint32 width,
                      quint32 height, double dpiX, double dpiY, PixelDataProvider pixels);
    // Checked at the flush, as encoding is where an unusable bitmap fails.
    void SetSoftwareBitmap(const SoftwareBitmap& bitmap);
    bool IsThumbnailGenerated = false;

    // Encodes and writes the stream. Throws ImagingError (or the stream's error).
    QCoro::Task<> FlushAsync();

    // The encoding itself, blocking and without a stream: for pool threads and benchmarks.
    QByteArray encode() const;

private:
    BitmapEncoder() = default;
    // Whether a JPEG of a `width` x `height` source is made from YCbCr planes: a source
    // `decoded` to planes already, or pixels converted to them.
    bool encodesFromPlanes(int width, int height, bool decoded) const;
    I420Image transformedPlanes(const I420Image& planes) const;
    // The most pixels the encoding works on: its source's, or the scaled image's.
    quint64 workPixels() const;

    std::shared_ptr<IRandomAccessStream> stream_;
    QByteArray format_;
    int quality_ = kDefaultJpegQuality;
    std::shared_ptr<BitmapDecoder> source_;
    QImage pixels_;
    std::optional<PixelDataProvider> provided_;
    quint32 providedWidth_ = 0;
    quint32 providedHeight_ = 0;
    BitmapPixelFormat providedFormat_ = BitmapPixelFormat::Unknown;
    BitmapAlphaMode providedAlpha_ = BitmapAlphaMode::Premultiplied;
    std::optional<SoftwareBitmap> softwareBitmap_;
    double dpiX_ = 96.0;
    double dpiY_ = 96.0;
    platform::BitmapTransform transform_;
    bool flushed_ = false;
};

} // namespace pivora::platform
