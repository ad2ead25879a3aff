// The size JPEG bytes decode to, for tests that check pictures the app made.
#pragma once

#include "platform/imaging/JpegCodec.h"

#include <QFile>
#include <QImage>
#include <QSize>

namespace pivora::test {

// The size of the picture that JPEG bytes decode to; invalid when they do not. Through the app's
// own codec: Qt's JPEG plugin loads a library whose thread-local storage LeakSanitizer misreads
// at exit now and then.
inline QSize decodedJpegSize(const QByteArray& bytes) {
    const auto header = platform::jpeg::readHeader(bytes);
    if (!header)
        return {};
    const QImage image = platform::jpeg::decode(bytes, *header, true);
    return image.isNull() ? QSize() : image.size();
}

inline QSize decodedJpegFileSize(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? decodedJpegSize(file.readAll()) : QSize();
}

} // namespace pivora::test
