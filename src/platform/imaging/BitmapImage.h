// The display bitmap: the decoded image that widgets show, loaded from an encoded stream or
// bytes. UI thread only; decoding for the asynchronous loads runs on a pool thread, a small
// JPEG's on the calling thread. Owned by whoever creates it (PreviewImageData's statics, a page,
// a list item); widgets that show it repaint on sourceChanged().
#pragma once

#include "platform/streams/IRandomAccessStream.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QUrl>
#include <memory>
#include <qcorotask.h>

namespace pivora::platform {

class BitmapImage : public QObject {
    Q_OBJECT
public:
    explicit BitmapImage(QObject* parent = nullptr);

    // Each takes the whole encoded image from its first byte. On failure (ImagingError) the
    // bitmap keeps what it showed.
    void SetSource(std::shared_ptr<IRandomAccessStream> stream);
    QCoro::Task<> SetSourceAsync(std::shared_ptr<IRandomAccessStream> stream);
    QCoro::Task<> SetSourceAsync(const QByteArray& encodedBytes);

    // Reads the image at a qrc: or file address at once; its pixels are decoded when first
    // asked for (a widget that draws the asset's vector form never asks). On failure the bitmap
    // stays as it was.
    void setUriSource(const QUrl& uri);
    QUrl UriSource() const { return uri_; }

    // The box, in device pixels, in which a widget draws this bitmap keeping its aspect. A JPEG
    // loaded asynchronously from then on is decoded straight to the size it is drawn at (JPEG
    // decodes at a half, quarter or eighth of its size for a fraction of the cost), and its full
    // image only if someone asks for it. Empty, the default: the full image only.
    void setDisplayBox(QSize box) { displayBox_ = box; }
    // The picture decoded for the display box, when it was and its size is `size`; else null.
    // A pixel either way is the same size: the box and the shown rectangle round apart at a
    // fractional display scale.
    QImage imageDrawnAt(QSize size) const {
        const QSize off = drawn_.size() - size;
        return !drawn_.isNull() && qAbs(off.width()) <= 1 && qAbs(off.height()) <= 1 ? drawn_
                                                                                     : QImage();
    }

    // 0 until a source is set.
    int PixelWidth() const { return size_.width(); }
    int PixelHeight() const { return size_.height(); }
    // Oriented as the EXIF tag says and in sRGB; null until a source is set.
    const QImage& image() const;
    QPixmap pixmap() const { return QPixmap::fromImage(image()); }
    // Another number for every content the bitmap takes.
    quint64 contentId() const { return contentId_; }

    // Decodes as a display bitmap does; blocking, for pool threads.
    static QImage decodeForDisplay(const QByteArray& encodedBytes);

Q_SIGNALS:
    void sourceChanged();

private:
    struct Decoded {
        QImage image;
        QImage drawn;
        QByteArray pending;
        QSize size;
    };
    static Decoded decodeForBox(const QByteArray& encodedBytes, QSize box);
    void show(QImage image);
    void show(Decoded decoded);

    mutable QImage image_;
    // Bytes whose full image is not decoded yet.
    mutable QByteArray pending_;
    QImage drawn_;
    QSize displayBox_;
    QSize size_;
    quint64 contentId_ = 0;
    QUrl uri_;
};

} // namespace pivora::platform
