#include "platform/imaging/BitmapDecoder.h"

#include "platform/imaging/ImageOps.h"
#include "platform/imaging/ImagingPool.h"
#include "platform/imaging/JpegCodec.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

namespace pivora::platform {

namespace {

// Maps Qt's transformation to the EXIF number 1 to 8, so that both decoders fill orientation_
// alike: a reader that would rotate by 90 degrees gives 6. No transformation gives 1.
int orientationOf(QImageIOHandler::Transformations t) {
    // The inverse of the EXIF table: which stored-to-shown change the reader would apply.
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

// A reader of `buffer`. Formats Qt reads without a plugin are named from their first bytes and
// not detected: detecting loads every image plugin to ask whether it reads the bytes.
void setFormat(QImageReader& reader, const QByteArray& bytes) {
    QByteArray format;
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        format = "png";
    else if (bytes.startsWith("BM"))
        format = "bmp";
    if (format.isEmpty())
        return;
    reader.setFormat(format);
    reader.setAutoDetectImageFormat(false);
}

} // namespace

QCoro::Task<std::shared_ptr<BitmapDecoder>>
BitmapDecoder::CreateAsync(std::shared_ptr<IRandomAccessStream> stream) {
    if (!stream)
        throw ImagingError("no stream to decode");
    // Here and at once: only the header is read, which costs less than a trip to the pool and
    // back, and each frame's chain makes one such trip fewer.
    co_return create(stream->readAll());
}

std::shared_ptr<BitmapDecoder> BitmapDecoder::create(const QByteArray& encoded) {
    auto decoder = std::make_shared<BitmapDecoder>();
    decoder->bytes_ = encoded;
    if (const auto header = jpeg::readHeader(encoded)) {
        decoder->turbo_ = true;
        decoder->format_ = "jpeg";
        decoder->width_ = quint32(header->width);
        decoder->height_ = quint32(header->height);
        decoder->orientation_ = header->orientation;
        decoder->iccProfile_ = header->iccProfile;
        decoder->subsampling_ = header->subsampling;
        imageops::checkSize(decoder->width_, decoder->height_);
        return decoder;
    }
    QBuffer buffer(&decoder->bytes_);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    setFormat(reader, encoded);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid())
        throw ImagingError("bytes are no image that can be decoded");
    decoder->format_ = reader.format();
    decoder->width_ = quint32(size.width());
    decoder->height_ = quint32(size.height());
    decoder->orientation_ = orientationOf(reader.transformation());
    imageops::checkSize(decoder->width_, decoder->height_);
    return decoder;
}

QImage BitmapDecoder::decodeImage(ExifOrientationMode exifMode, ColorManagementMode colorMode,
                                  bool preferBgra, QByteArray* backing) const {
    const bool respect = exifMode == ExifOrientationMode::RespectExifOrientation;
    QImage image;
    if (turbo_) {
        jpeg::Header header;
        header.width = int(width_);
        header.height = int(height_);
        header.subsampling = subsampling_;
        image = jpeg::decode(bytes_, header, preferBgra, backing);
        if (!image.isNull() && colorMode == ColorManagementMode::ColorManageToSRgb &&
            !iccProfile_.isEmpty())
            image.setColorSpace(QColorSpace::fromIccProfile(iccProfile_));
        if (!image.isNull() && respect)
            image = imageops::oriented(image, orientation_);
    }
    if (image.isNull()) {
        QByteArray bytes = bytes_;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        setFormat(reader, bytes_);
        reader.setAutoTransform(respect);
        image = reader.read();
        if (image.isNull())
            throw ImagingError("image cannot be decoded: " + reader.errorString().toStdString());
    }
    if (colorMode == ColorManagementMode::ColorManageToSRgb && image.colorSpace().isValid() &&
        image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    return image;
}

I420Image BitmapDecoder::decodeI420() const {
    if (!turbo_)
        return I420Image();
    jpeg::Header header;
    header.width = int(width_);
    header.height = int(height_);
    header.subsampling = subsampling_;
    return jpeg::decodeI420(bytes_, header);
}

bool BitmapDecoder::givesPlanes(const platform::BitmapTransform& transform,
                                ExifOrientationMode exifMode, ColorManagementMode colorMode) const {
    const bool respect = exifMode == ExifOrientationMode::RespectExifOrientation;
    const quint32 width = transform.ScaledWidth.value_or(respect ? OrientedPixelWidth() : width_);
    const quint32 height =
        transform.ScaledHeight.value_or(respect ? OrientedPixelHeight() : height_);
    const bool scales = width != (respect ? OrientedPixelWidth() : width_) ||
                        height != (respect ? OrientedPixelHeight() : height_);
    const bool managed =
        colorMode == ColorManagementMode::ColorManageToSRgb && !iccProfile_.isEmpty();
    // Flips, turns and bounds are done on 4-byte pixels.
    return turbo_ && !managed && transform.Rotation == BitmapRotation::None &&
           transform.Flip == BitmapFlip::None && !transform.Bounds &&
           (!scales || (width_ <= quint32(imageops::kMaxScaledSide) &&
                        height_ <= quint32(imageops::kMaxScaledSide)));
}

PixelDataProvider BitmapDecoder::getPixelData(BitmapPixelFormat format, BitmapAlphaMode alpha,
                                              const platform::BitmapTransform& transform,
                                              ExifOrientationMode exifMode,
                                              ColorManagementMode colorMode) const {
    if (SoftwareBitmap::qtFormat(format, alpha) == QImage::Format_Invalid)
        throw ImagingError("unsupported pixel format");
    // Decoded and scaled into arrays of their own, so that the last of them is handed on as the
    // pixel data itself rather than copied into one.
    QByteArray backing;
    const bool respect = exifMode == ExifOrientationMode::RespectExifOrientation;
    const quint32 shownWidth = respect ? OrientedPixelWidth() : width_;
    const quint32 shownHeight = respect ? OrientedPixelHeight() : height_;
    const quint32 width = transform.ScaledWidth.value_or(shownWidth);
    const quint32 height = transform.ScaledHeight.value_or(shownHeight);
    // A JPEG's pixels, scaled or not, stay in its own planes: decoded without converting to
    // RGB, scaled at a byte and a half a pixel instead of four, and taken by an encoder as they
    // are.
    if (givesPlanes(transform, exifMode, colorMode)) {
        I420Image planes = decodeI420();
        if (!planes.isNull()) {
            if (respect) {
                const auto [flip, rotation] = imageops::exifTurn(orientation_);
                planes = planes.turned(rotation, flip);
            }
            imageops::checkSize(width, height);
            return PixelDataProvider(
                planes.scaled(int(width), int(height), transform.InterpolationMode), format);
        }
    }
    QImage image = decodeImage(exifMode, colorMode, format == BitmapPixelFormat::Bgra8, &backing);
    image = imageops::transformed(std::move(image), transform, &backing);
    return PixelDataProvider(imageops::toPixelBytes(image, format, alpha, backing));
}

QCoro::Task<PixelDataProvider>
BitmapDecoder::GetPixelDataAsync(BitmapPixelFormat format, BitmapAlphaMode alpha,
                                 platform::BitmapTransform transform, ExifOrientationMode exifMode,
                                 ColorManagementMode colorMode) const {
    if (SoftwareBitmap::qtFormat(format, alpha) == QImage::Format_Invalid)
        throw ImagingError("unsupported pixel format");
    auto self = std::make_shared<const BitmapDecoder>(*this);
    auto make = [self, format, alpha, transform, exifMode, colorMode] {
        return self->getPixelData(format, alpha, transform, exifMode, colorMode);
    };
    // Planes are made where they are taken (where an encoder encodes): the decode then costs no
    // trip to the pool and back of its own.
    if (givesPlanes(transform, exifMode, colorMode)) {
        const bool respect = exifMode == ExifOrientationMode::RespectExifOrientation;
        imageops::checkSize(
            transform.ScaledWidth.value_or(respect ? OrientedPixelWidth() : width_),
            transform.ScaledHeight.value_or(respect ? OrientedPixelHeight() : height_));
        co_return PixelDataProvider::deferred(std::move(make), quint64(width_) * height_);
    }
    auto task = runOnImagingPool(std::move(make));
    co_return co_await std::move(task);
}

} // namespace pivora::platform
