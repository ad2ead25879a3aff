/*
 * Turns encoded bytes into a picture for widgets, putting off the full decode where it can.
 * Content arrives from a URI, a stream or a byte array and ends in show(), which replaces the
 * whole state and emits sourceChanged(). That state may hold finished pixels, or the encoded bytes
 * with just the size known; image() then decodes them on first use. With a display box set,
 * SetSourceAsync() can prepare a JPEG at its drawn size and leave the full image pending.
 */
#include "platform/imaging/BitmapImage.h"

#include "platform/Logging.h"
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/ImageOps.h"
#include "platform/imaging/ImagingPool.h"
#include "platform/imaging/JpegCodec.h"

#include <QFile>
#include <QPointer>
#include <limits>

namespace pivora::platform {

BitmapImage::BitmapImage(QObject* parent) : QObject(parent) {}

QImage BitmapImage::decodeForDisplay(const QByteArray& encodedBytes) {
    const auto decoder = BitmapDecoder::create(encodedBytes);
    QImage image = decoder->decodeImage(ExifOrientationMode::RespectExifOrientation,
                                        ColorManagementMode::ColorManageToSRgb, true);
    // The format widgets paint fastest.
    if (image.format() != QImage::Format_RGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        image =
            imageops::converted(image, image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                               : QImage::Format_RGB32);
    return image;
}

// An empty box skips the header and gives the full image with no drawn version. Otherwise a plain
// JPEG is fitted into the box keeping its proportions: 4000 x 3000 in a 400 x 400 box is drawn at
// 400 x 300. If that does not apply or its planes fail, the full decode follows, which throws on
// unreadable bytes.
BitmapImage::Decoded BitmapImage::decodeForBox(const QByteArray& encodedBytes, QSize box) {
    const auto header = box.isEmpty() ? std::nullopt : jpeg::readHeader(encodedBytes);
    // Stored as it is shown, with no turn and no colour profile: decoded at the size it is drawn.
    if (header && header->orientation == 1 && header->iccProfile.isEmpty()) {
        const QSize size(header->width, header->height);
        const QSize drawn = QSizeF(size).scaled(QSizeF(box), Qt::KeepAspectRatio).toSize();
        if (!drawn.isEmpty() && drawn != size) {
            const I420Image planes = jpeg::decodeI420(
                encodedBytes, *header, jpeg::reductionFor(*header, drawn.width(), drawn.height()));
            if (!planes.isNull()) {
                QImage image = planes.scaled(drawn.width(), drawn.height()).toImage();
                // The full image stays empty and the encoded bytes go along as pending, while the
                // size reported is the original one, not the drawn one.
                return {{}, std::move(image), encodedBytes, size};
            }
        }
    }
    const QImage image = decodeForDisplay(encodedBytes);
    return {image, box.isEmpty() ? QImage() : image, {}, image.size()};
}

void BitmapImage::show(QImage image) {
    show(Decoded{image, {}, {}, image.size()});
}

void BitmapImage::show(Decoded decoded) {
    image_ = std::move(decoded.image);
    drawn_ = std::move(decoded.drawn);
    pending_ = std::move(decoded.pending);
    size_ = decoded.size;
    // Raised before the signal, so that slots already see the new id together with the new pixels
    // and size.
    ++contentId_;
    Q_EMIT sourceChanged();
}

// The first call after a deferred source decodes on the calling thread and changes members
// although the method is const. The reference shows other content after the next show().
const QImage& BitmapImage::image() const {
    if (!pending_.isNull()) {
        try {
            image_ = decodeForDisplay(pending_);
        } catch (const std::exception& error) {
            qCDebug(lcImaging) << "image at" << uri_ << "not decoded:" << error.what();
        }
        // Cleared after a failure too, so that bytes which cannot be decoded are not tried again
        // at each call.
        pending_ = QByteArray();
    }
    return image_;
}

void BitmapImage::setUriSource(const QUrl& uri) {
    uri_ = uri;
    // QFile reads resources under a colon: qrc:/icons/a.png becomes :/icons/a.png.
    const QString path =
        uri.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + uri.path() : uri.toLocalFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    try {
        QByteArray bytes = file.readAll();
        // The header only, which tells the size; the pixels wait until they are asked for.
        const auto decoder = BitmapDecoder::create(bytes);
        // The oriented size, because decodeForDisplay() will later apply the EXIF turn to these
        // bytes.
        const QSize size(int(decoder->OrientedPixelWidth()), int(decoder->OrientedPixelHeight()));
        show(Decoded{{}, {}, std::move(bytes), size});
    } catch (const std::exception& error) {
        qCDebug(lcImaging) << "image at" << uri << "not shown:" << error.what();
    }
}

void BitmapImage::SetSource(std::shared_ptr<IRandomAccessStream> stream) {
    if (!stream)
        throw ImagingError("no stream to show");
    // Decodes on the calling thread before show() runs, so an exception leaves the previous
    // picture in place.
    show(decodeForDisplay(stream->readAll()));
}

QCoro::Task<> BitmapImage::SetSourceAsync(std::shared_ptr<IRandomAccessStream> stream) {
    if (!stream)
        throw ImagingError("no stream to show");
    co_await SetSourceAsync(stream->readAll());
}

QCoro::Task<> BitmapImage::SetSourceAsync(const QByteArray& encodedBytes) {
    // Copied before the first wait: the caller's array need not outlive the call.
    const QByteArray bytes = encodedBytes;
    // Read before the wait: a box changed meanwhile does not affect this decode.
    const QSize box = displayBox_;
    // Becomes null if the image is destroyed during the wait, and the decoded result is then
    // dropped.
    QPointer<BitmapImage> self(this);
    // Other formats do not tell their size as cheaply, and come as a JPEG's rarely.
    const auto header = jpeg::readHeader(bytes);
    // Without a JPEG header the job counts as the largest possible.
    const quint64 pixels = header ? quint64(header->width) * quint64(header->height)
                                  : std::numeric_limits<quint64>::max();
    auto task = runImagingWork(
        pixels, [bytes, box] { return decodeForBox(bytes, box); }); // not inside co_await: GCC 12
    Decoded decoded = co_await std::move(task);
    if (self)
        self->show(std::move(decoded));
}

} // namespace pivora::platform
