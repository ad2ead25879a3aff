#include "platform/imaging/BitmapImage.h"

#include "platform/Logging.h"
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/ImageOps.h"
#include "platform/imaging/ImagingPool.h"

#include <QFile>
#include <QPointer>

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

void BitmapImage::show(QImage image) {
    image_ = std::move(image);
    pending_ = QByteArray();
    size_ = image_.size();
    ++contentId_;
    Q_EMIT sourceChanged();
}

const QImage& BitmapImage::image() const {
    if (!pending_.isNull()) {
        try {
            image_ = decodeForDisplay(pending_);
        } catch (const std::exception& error) {
            qCDebug(lcImaging) << "image at" << uri_ << "not decoded:" << error.what();
        }
        pending_ = QByteArray();
    }
    return image_;
}

void BitmapImage::setUriSource(const QUrl& uri) {
    uri_ = uri;
    const QString path =
        uri.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + uri.path() : uri.toLocalFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    try {
        QByteArray bytes = file.readAll();
        // The header only, which tells the size; the pixels wait until they are asked for.
        const auto decoder = BitmapDecoder::create(bytes);
        image_ = QImage();
        pending_ = std::move(bytes);
        size_ = QSize(int(decoder->OrientedPixelWidth()), int(decoder->OrientedPixelHeight()));
        ++contentId_;
        Q_EMIT sourceChanged();
    } catch (const std::exception& error) {
        qCDebug(lcImaging) << "image at" << uri << "not shown:" << error.what();
    }
}

void BitmapImage::SetSource(std::shared_ptr<IRandomAccessStream> stream) {
    if (!stream)
        throw ImagingError("no stream to show");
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
    QPointer<BitmapImage> self(this);
    auto task = runOnImagingPool(
        [bytes] { return decodeForDisplay(bytes); }); // not inside co_await: GCC 12
    QImage image = co_await std::move(task);
    if (self)
        self->show(std::move(image));
}

} // namespace pivora::platform
