/*
 * Holds one chosen pixel source, a transform and a resolution, and turns them into encoded bytes
 * when the stream is flushed. Setting pixels or a software bitmap drops the earlier one, and a
 * decoder given for transcoding is used when neither is set. encode() keeps JPEG work in YCbCr
 * planes where encodesFromPlanes() allows it, and otherwise goes through a QImage. FlushAsync()
 * encodes a copy of the encoder, so source, transform and resolution must be set before it; a
 * second flush throws.
 */
#include "platform/imaging/BitmapEncoder.h"

#include "platform/imaging/I420Image.h"
#include "platform/imaging/ImageOps.h"
#include "platform/imaging/ImagingPool.h"
#include "platform/imaging/JpegCodec.h"

#include <QBuffer>
#include <QImageWriter>
#include <algorithm>
#include <cmath>

namespace pivora::platform {

namespace {

// QImage stores its resolution in dots per metre: 96 dpi times this is 3779.5, set as 3780.
constexpr double kInchesPerMeter = 1.0 / 0.0254;

bool qtCanWrite(const QByteArray& format) {
    return QImageWriter::supportedImageFormats().contains(format);
}

} // namespace

QCoro::Task<std::shared_ptr<BitmapEncoder>>
BitmapEncoder::CreateAsync(QByteArray encoderId, std::shared_ptr<IRandomAccessStream> stream,
                           BitmapPropertySet options) {
    if (!stream || !stream->CanWrite())
        throw ImagingError("encoder needs a writable stream");
    if (encoderId != JpegEncoderId && encoderId != PngEncoderId && encoderId != BmpEncoderId)
        throw ImagingError("unknown encoder " + encoderId.toStdString());
    std::shared_ptr<BitmapEncoder> encoder(new BitmapEncoder());
    encoder->stream_ = std::move(stream);
    encoder->format_ = encoderId;
    if (const auto it = options.constFind(QStringLiteral("ImageQuality")); it != options.cend()) {
        bool ok = false;
        const double quality = it->Value.toDouble(&ok);
        // The range test is negated as a whole so that NaN, which fails both comparisons, is
        // rejected too. PNG and BMP take no quality, so giving one is an error.
        if (!ok || encoderId != JpegEncoderId || !(quality >= 0.0 && quality <= 1.0))
            throw ImagingError("invalid ImageQuality");
        // 0.85 becomes 85; 0.0 and 0.004 both round to 0 and are raised to 1.
        encoder->quality_ = std::max(1, int(std::lround(quality * 100.0)));
    }
    co_return encoder;
}

QCoro::Task<std::shared_ptr<BitmapEncoder>>
BitmapEncoder::CreateForTranscodingAsync(std::shared_ptr<IRandomAccessStream> stream,
                                         std::shared_ptr<BitmapDecoder> decoder) {
    if (!decoder)
        throw ImagingError("no decoder to transcode");
    if (!stream || !stream->CanWrite())
        throw ImagingError("encoder needs a writable stream");
    // JPEG goes to jpeg::encode() and needs no Qt writer, so just the other formats are looked up.
    if (decoder->formatName() != JpegEncoderId && !qtCanWrite(decoder->formatName()))
        throw ImagingError("cannot encode " + decoder->formatName().toStdString());
    std::shared_ptr<BitmapEncoder> encoder(new BitmapEncoder());
    encoder->stream_ = std::move(stream);
    encoder->format_ = decoder->formatName();
    encoder->source_ = std::move(decoder);
    co_return encoder;
}

void BitmapEncoder::SetPixelData(BitmapPixelFormat format, BitmapAlphaMode alpha, quint32 width,
                                 quint32 height, double dpiX, double dpiY, QByteArray pixels) {
    // Converted before the older source is dropped: if the bytes are rejected here, the encoder
    // keeps what it had.
    pixels_ = imageops::fromPixelBytes(pixels, format, alpha, width, height);
    provided_.reset();
    softwareBitmap_.reset();
    dpiX_ = dpiX;
    dpiY_ = dpiY;
}

void BitmapEncoder::SetPixelData(BitmapPixelFormat format, BitmapAlphaMode alpha, quint32 width,
                                 quint32 height, double dpiX, double dpiY,
                                 PixelDataProvider pixels) {
    // Both checks come before the first assignment, so a throw leaves the previous source in
    // place.
    if (SoftwareBitmap::qtFormat(format, alpha) == QImage::Format_Invalid)
        throw ImagingError("unsupported pixel format");
    imageops::checkSize(width, height);
    provided_ = std::move(pixels);
    providedWidth_ = width;
    providedHeight_ = height;
    providedFormat_ = format;
    providedAlpha_ = alpha;
    pixels_ = QImage();
    softwareBitmap_.reset();
    dpiX_ = dpiX;
    dpiY_ = dpiY;
}

// Leaves the resolution alone: the bitmap is encoded at that of an earlier SetPixelData(), or at
// 96 dpi.
void BitmapEncoder::SetSoftwareBitmap(const SoftwareBitmap& bitmap) {
    softwareBitmap_ = bitmap;
    pixels_ = QImage();
    provided_.reset();
}

// Scales first and turns afterwards, so ScaledWidth and ScaledHeight name the sides before the
// turn: 400 x 300 planes scaled to 200 x 150 and given a quarter turn come out 150 x 200. Bounds
// is not applied here, so call this only once encodesFromPlanes() has agreed.
I420Image BitmapEncoder::transformedPlanes(const I420Image& planes) const {
    const int width = int(transform_.ScaledWidth.value_or(quint32(planes.width())));
    const int height = int(transform_.ScaledHeight.value_or(quint32(planes.height())));
    imageops::checkSize(quint64(width), quint64(height));
    return planes.scaled(width, height, transform_.InterpolationMode)
        .turned(transform_.Rotation, transform_.Flip);
}

bool BitmapEncoder::encodesFromPlanes(int width, int height, bool decoded) const {
    if (format_ != JpegEncoderId || transform_.Bounds)
        return false;
    // Widened to 64 bits so that the unsigned scaled sides and the int source sides compare by
    // value.
    const qint64 toWidth = transform_.ScaledWidth.value_or(quint32(width));
    const qint64 toHeight = transform_.ScaledHeight.value_or(quint32(height));
    const bool scales = toWidth != width || toHeight != height;
    if (scales && (width > imageops::kMaxScaledSide || height > imageops::kMaxScaledSide))
        return false;
    // Pixels are worth converting to planes only to be scaled there.
    return decoded || scales;
}

// Takes the first source present, in the order software bitmap, provided pixels, plain pixels,
// transcoding decoder. Each branch either returns a JPEG made from planes or leaves a QImage for
// the shared steps below.
QByteArray BitmapEncoder::encode() const {
    QImage image;
    int orientation = 1;
    if (softwareBitmap_) {
        if (softwareBitmap_->isNull() ||
            SoftwareBitmap::qtFormat(softwareBitmap_->pixelFormat(),
                                     softwareBitmap_->alphaMode()) == QImage::Format_Invalid)
            throw ImagingError("software bitmap cannot be encoded");
        image = softwareBitmap_->image();
    } else if (provided_) {
        // A deferred decode runs here, on the encoding thread. The local object also keeps alive
        // what `planes` refers to.
        PixelDataProvider pixels = provided_->made();
        const I420Image& planes = pixels.planes();
        if (!planes.isNull() && quint32(planes.width()) == providedWidth_ &&
            quint32(planes.height()) == providedHeight_) {
            if (encodesFromPlanes(planes.width(), planes.height(), true))
                return jpeg::encode(transformedPlanes(planes), quality_, dpiX_, dpiY_, orientation);
        }
        image = imageops::fromPixelBytes(pixels.DetachPixelData(), providedFormat_, providedAlpha_,
                                         providedWidth_, providedHeight_);
    } else if (!pixels_.isNull()) {
        image = pixels_;
    } else if (source_) {
        // The stored pixels are not turned, so their orientation has to travel with them as a tag.
        orientation = source_->exifOrientation();
        // A JPEG re-encoded as JPEG never passes through RGB.
        if (encodesFromPlanes(int(source_->PixelWidth()), int(source_->PixelHeight()), true)) {
            // Null when the decoder did not read the file through TurboJPEG or the planes fail to
            // decode; the QImage route below then takes over.
            const I420Image planes = source_->decodeI420();
            if (!planes.isNull())
                return jpeg::encode(transformedPlanes(planes), quality_, dpiX_, dpiY_, orientation);
        }
        // EXIF is ignored because the tag is written again: turning the pixels as well would turn
        // the picture twice.
        image = source_->decodeImage(ExifOrientationMode::IgnoreExifOrientation,
                                     ColorManagementMode::DoNotColorManage, true);
    } else {
        throw ImagingError("encoder has no pixels");
    }
    imageops::checkSize(quint64(image.width()), quint64(image.height()));
    // Pixels that become a JPEG are scaled in its own YCbCr planes: a byte and a half a pixel
    // instead of four, and the encoder takes them without converting again.
    if (imageops::isFourByte(image.format()) &&
        encodesFromPlanes(image.width(), image.height(), false))
        return jpeg::encode(transformedPlanes(I420Image::fromImage(image)), quality_, dpiX_, dpiY_,
                            orientation);
    // Reached by PNG and BMP, and by JPEGs that have Bounds, need no scaling or are too large to
    // scale as planes.
    image = imageops::transformed(std::move(image), transform_);

    if (format_ == JpegEncoderId)
        return jpeg::encode(image, quality_, dpiX_, dpiY_, orientation);

    image.setDotsPerMeterX(int(std::lround(dpiX_ * kInchesPerMeter)));
    image.setDotsPerMeterY(int(std::lround(dpiY_ * kInchesPerMeter)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format_);
    if (!writer.write(image))
        throw ImagingError("encoding failed: " + writer.errorString().toStdString());
    return bytes;
}

// Gives runImagingWork() the size of the job. A 4000 x 3000 JPEG provided as deferred 800 x 600
// pixels counts as 12,000,000 and not 480,000, since the decode is part of the encoding. With no
// source set the result is 0 unless both scaled sides are given, and encode() then throws.
quint64 BitmapEncoder::workPixels() const {
    quint64 width = 0;
    quint64 height = 0;
    quint64 decoded = 0;
    if (softwareBitmap_) {
        width = quint64(softwareBitmap_->image().width());
        height = quint64(softwareBitmap_->image().height());
    } else if (provided_) {
        width = providedWidth_;
        height = providedHeight_;
        decoded = provided_->sourcePixels();
    } else if (!pixels_.isNull()) {
        width = quint64(pixels_.width());
        height = quint64(pixels_.height());
    } else if (source_) {
        width = source_->PixelWidth();
        height = source_->PixelHeight();
    }
    const quint64 scaled = quint64(transform_.ScaledWidth.value_or(quint32(width))) *
                           transform_.ScaledHeight.value_or(quint32(height));
    return std::max({width * height, decoded, scaled});
}

QCoro::Task<> BitmapEncoder::FlushAsync() {
    if (flushed_)
        throw ImagingError("encoder was already flushed");
    // Set before the work starts, so a second call during the wait is refused, and so is a retry
    // after a failure.
    flushed_ = true;
    // A copy shares the pixels, and stays valid whatever happens to this encoder meanwhile.
    const BitmapEncoder job = *this;
    auto task = runImagingWork(workPixels(), [job] { return job.encode(); }); // not in co_await
    const QByteArray bytes = co_await std::move(task);
    // The stream is first touched here, so a failed encoding leaves its content as it was. The
    // size is set after the write to cut off older content: 3000 bytes written over 5000 would
    // otherwise keep 2000 stale ones at the end.
    stream_->writeAt(0, bytes);
    stream_->SetSize(quint64(bytes.size()));
    if (!co_await stream_->FlushAsync())
        throw ImagingError("stream could not be committed");
}

} // namespace pivora::platform
