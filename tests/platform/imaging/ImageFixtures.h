// Images for imaging tests, made in the test: a frame whose four quadrants have four colours
// (so a turn or a mirror shows), encoders and a decoder that go through Qt's own image plugins
// rather than the code under test, and an EXIF orientation tag put into a JPEG.
#pragma once

#include "platform/streams/InMemoryRandomAccessStream.h"
#include "support/QtTestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <qcorotask.h>
#include <vector>

namespace pivora::test {

// What `task` fails with, or null when it succeeds; drives it under the usual deadline.
template <typename T> std::exception_ptr faultOf(QCoro::Task<T> task) {
    return drive(std::move(task)).error;
}

template <typename E, typename T> bool faultsWith(QCoro::Task<T> task) {
    return drive(std::move(task)).template threw<E>();
}

// A stream holding `bytes`, its position at the end: consumers must read from the first byte
// wherever the position stands.
inline std::shared_ptr<platform::IRandomAccessStream> streamAtEnd(const QByteArray& bytes) {
    auto stream = platform::InMemoryRandomAccessStream::create();
    stream->writeAt(0, bytes);
    stream->Seek(stream->Size());
    return stream;
}

inline const QColor kTopLeft{Qt::red};
inline const QColor kTopRight{Qt::green};
inline const QColor kBottomLeft{Qt::blue};
inline const QColor kBottomRight{Qt::white};

inline QImage quadrantImage(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    QPainter p(&image);
    const int hw = width / 2;
    const int hh = height / 2;
    p.fillRect(0, 0, hw, hh, kTopLeft);
    p.fillRect(hw, 0, width - hw, hh, kTopRight);
    p.fillRect(0, hh, hw, height - hh, kBottomLeft);
    p.fillRect(hw, hh, width - hw, height - hh, kBottomRight);
    return image;
}

// Qt writes no GIF: a four-colour GIF of the quadrant colours, its LZW codes kept at three bits
// by a clear code before every second pixel.
inline QByteArray quadrantGif(int width, int height) {
    QByteArray out("GIF89a");
    const auto le16 = [&](int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    le16(width);
    le16(height);
    out.append(char(0xF1)); // global colour table of 4 entries
    out.append('\0');
    out.append('\0');
    for (const QColor& c : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
        out.append(char(c.red()));
        out.append(char(c.green()));
        out.append(char(c.blue()));
    }
    out.append(',');
    le16(0);
    le16(0);
    le16(width);
    le16(height);
    out.append('\0');
    out.append(char(2)); // minimum code size
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    const auto emit = [&](int code) {
        bits |= quint32(code) << count;
        count += 3;
        while (count >= 8) {
            data.append(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    int n = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (n++ % 2 == 0)
                emit(4);
            emit((y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0));
        }
    }
    emit(5);
    if (count > 0)
        data.append(char(bits & 0xFF));
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(';');
    return out;
}

inline QByteArray encodeWithQt(const QImage& image, const char* format, int quality = 95) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Stored pixels, EXIF orientation not applied.
inline QImage decodeWithQt(const QByteArray& bytes) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    return reader.read();
}

inline bool isJpeg(const QByteArray& bytes) {
    return bytes.size() > 4 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 &&
           uchar(bytes[bytes.size() - 2]) == 0xFF && uchar(bytes[bytes.size() - 1]) == 0xD9;
}

// A JPEG with an APP1 EXIF block holding only the orientation tag, little-endian TIFF.
inline QByteArray withExifOrientation(const QByteArray& jpeg, int orientation) {
    const char app1[] = {'\xFF',
                         '\xE1',
                         0,
                         34,
                         'E',
                         'x',
                         'i',
                         'f',
                         0,
                         0,
                         'I',
                         'I',
                         42,
                         0,
                         8,
                         0,
                         0,
                         0,
                         1,
                         0,
                         0x12,
                         0x01,
                         3,
                         0,
                         1,
                         0,
                         0,
                         0,
                         char(orientation),
                         0,
                         0,
                         0,
                         0,
                         0,
                         0,
                         0};
    QByteArray out = jpeg;
    out.insert(2, QByteArray(app1, sizeof(app1)));
    return out;
}

// The first three entries (in zigzag order: 0, 1 and 8 of the natural order) of the luminance
// quantisation table of a baseline JPEG; empty when there is none.
inline std::vector<int> luminanceTableStart(const QByteArray& jpeg) {
    const auto* d = reinterpret_cast<const uchar*>(jpeg.constData());
    for (qsizetype pos = 2; pos + 4 <= jpeg.size();) {
        if (d[pos] != 0xFF || d[pos + 1] == 0xDA)
            break;
        const int length = (d[pos + 2] << 8) | d[pos + 3];
        if (d[pos + 1] == 0xDB && length >= 2 + 65 && pos + 2 + length <= jpeg.size() &&
            d[pos + 4] == 0x00) // 8-bit entries, table 0
            return {d[pos + 5], d[pos + 6], d[pos + 7]};
        pos += 2 + length;
    }
    return {};
}

// What the standard table's entries 16, 11 and 12 become at a JPEG quality of 1..100.
inline std::vector<int> luminanceTableStartAt(int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<int> out;
    for (int base : {16, 11, 12})
        out.push_back(std::clamp((base * scale + 50) / 100, 1, 255));
    return out;
}

inline bool near(QColor a, QColor b, int tolerance = 60) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour in the middle of each quadrant: top left, top right, bottom left, bottom right.
struct Quadrants {
    QColor tl, tr, bl, br;
};

inline Quadrants quadrantsOf(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    return {image.pixelColor(w / 4, h / 4), image.pixelColor(3 * w / 4, h / 4),
            image.pixelColor(w / 4, 3 * h / 4), image.pixelColor(3 * w / 4, 3 * h / 4)};
}

inline bool quadrantsAre(const QImage& image, QColor tl, QColor tr, QColor bl, QColor br) {
    const Quadrants q = quadrantsOf(image);
    return near(q.tl, tl) && near(q.tr, tr) && near(q.bl, bl) && near(q.br, br);
}

} // namespace pivora::test
