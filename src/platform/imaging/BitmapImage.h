// The display bitmap: the decoded image that widgets show, loaded from an encoded stream or
// bytes. UI thread only; decoding for the asynchronous loads runs on a pool thread. Owned by
// whoever creates it (PreviewImageData's statics, a page, a list item); widgets that show it
// repaint on sourceChanged().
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

    // Loads the image at a qrc: or file address at once; on failure the bitmap stays empty.
    void setUriSource(const QUrl& uri);
    QUrl UriSource() const { return uri_; }

    // 0 until a source is set.
    int PixelWidth() const { return image_.width(); }
    int PixelHeight() const { return image_.height(); }
    // Oriented as the EXIF tag says and in sRGB; null until a source is set.
    const QImage& image() const { return image_; }
    QPixmap pixmap() const { return QPixmap::fromImage(image_); }

    // Decodes as a display bitmap does; blocking, for pool threads.
    static QImage decodeForDisplay(const QByteArray& encodedBytes);

Q_SIGNALS:
    void sourceChanged();

private:
    void show(QImage image);

    QImage image_;
    QUrl uri_;
};

} // namespace pivora::platform
