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

// Where the segment with `marker` starts in a baseline JPEG (its 0xFF byte); -1 when absent.
inline qsizetype segmentOffset(const QByteArray& jpeg, uchar marker) {
    const auto* d = reinterpret_cast<const uchar*>(jpeg.constData());
    for (qsizetype pos = 2; pos + 4 <= jpeg.size();) {
        if (d[pos] != 0xFF)
            return -1;
        if (d[pos + 1] == marker)
            return pos;
        if (d[pos + 1] == 0xDA)
            return -1;
        pos += 2 + ((d[pos + 2] << 8) | d[pos + 3]);
    }
    return -1;
}

struct BrokenJpeg {
    const char* name;
    QByteArray bytes;
};

// JPEGs that no decoder can show, cut or spoilt in their tables, their frame header or their
// scan header; each starts as a JPEG does, so it reaches the JPEG decoder. `jpeg` is a baseline
// JPEG with two quantisation and four Huffman tables (Qt's writer gives one).
inline std::vector<BrokenJpeg> brokenJpegs(const QByteArray& jpeg) {
    const qsizetype dqt = segmentOffset(jpeg, 0xDB);
    const qsizetype sof = segmentOffset(jpeg, 0xC0);
    const qsizetype dht = segmentOffset(jpeg, 0xC4);
    const qsizetype sos = segmentOffset(jpeg, 0xDA);
    const auto with = [&](qsizetype at, std::initializer_list<uchar> bytes) {
        QByteArray out = jpeg;
        for (uchar b : bytes)
            out[at++] = char(b);
        return out;
    };
    return {
        {"cut inside the second Huffman table", jpeg.left(dht + 2 + 31 + 40)},
        {"cut after the start marker", jpeg.left(4)},
        {"cut inside a quantisation table", jpeg.left(dqt + 10)},
        {"cut inside the frame header", jpeg.left(sof + 8)},
        {"cut inside the first Huffman table", jpeg.left(dht + 12)},
        {"cut before the scan", jpeg.left(sos)},
        {"quantisation table longer than the file", with(dqt + 2, {0xFF, 0xF0})},
        {"12-bit samples", with(sof + 4, {12})},
        {"no components", with(sof + 9, {0})},
        {"Huffman table with too many codes", with(dht + 5, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"segment without its marker", with(dqt, {0x12})},
        {"scan naming a missing Huffman table", with(sos + 6, {0x33})},
        {"component naming a missing quantisation table", with(sof + 12, {3})},
        {"text after the start marker", QByteArray::fromHex("ffd8ff") + "this is no image"},
    };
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
