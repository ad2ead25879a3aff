// The received-frame chain's steps written directly on TurboJPEG and libyuv, on one thread, in
// JPEG's own planes: the baselines the benchmarks hold the app's imaging against.
#pragma once

#include <QByteArray>
#include <QSize>
#include <cstdint>
#include <libyuv.h>
#include <turbojpeg.h>
#include <vector>

namespace pivora::bench {

// 4-byte pixels, rows packed, kept from frame to frame as a direct program would keep them.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    int stride() const { return width * 4; }
    void resize(int w, int h) {
        width = w;
        height = h;
        bytes.resize(size_t(w) * size_t(h) * 4);
    }
};

// 4:2:0 planes, as JPEG holds them.
struct Planes {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    int cw() const { return (width + 1) / 2; }
    int ch() const { return (height + 1) / 2; }
    uint8_t* y() { return bytes.data(); }
    uint8_t* u() { return y() + size_t(width) * size_t(height); }
    uint8_t* v() { return u() + size_t(cw()) * size_t(ch()); }
    void resize(int w, int h) {
        width = w;
        height = h;
        bytes.resize(size_t(w) * size_t(h) + 2 * size_t(cw()) * size_t(ch()));
    }
};

void tjDecode(tjhandle tj, const QByteArray& jpeg, int pixelFormat, Pixels& out) {
    int w = 0, h = 0, sub = 0, cs = 0;
    const auto* bytes = reinterpret_cast<const uchar*>(jpeg.constData());
    tjDecompressHeader3(tj, bytes, jpeg.size(), &w, &h, &sub, &cs);
    out.resize(w, h);
    tjDecompress2(tj, bytes, jpeg.size(), out.data(), w, out.stride(), h, pixelFormat, 0);
}

// The phone's frames and the chain's own are 4:2:0.
void tjDecode(tjhandle tj, const QByteArray& jpeg, Planes& out) {
    int w = 0, h = 0, sub = 0, cs = 0;
    const auto* bytes = reinterpret_cast<const uchar*>(jpeg.constData());
    tjDecompressHeader3(tj, bytes, jpeg.size(), &w, &h, &sub, &cs);
    out.resize(w, h);
    uchar* planes[3] = {out.y(), out.u(), out.v()};
    int strides[3] = {w, out.cw(), out.cw()};
    tjDecompressToYUVPlanes(tj, bytes, jpeg.size(), planes, w, strides, h, 0);
}

QByteArray tjEncode(tjhandle tj, Planes& in, int quality) {
    const uchar* planes[3] = {in.y(), in.u(), in.v()};
    int strides[3] = {in.width, in.cw(), in.cw()};
    uchar* out = nullptr;
    unsigned long size = 0;
    tjCompressFromYUVPlanes(tj, planes, in.width, strides, in.height, TJSAMP_420, &out, &size,
                            quality, 0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    return bytes;
}

QByteArray tjEncode(tjhandle tj, const Pixels& in, int pixelFormat, int quality) {
    uchar* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, in.data(), in.width, in.stride(), in.height, pixelFormat, &out, &size,
                TJSAMP_420, quality, 0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    return bytes;
}

// libyuv's best filter for the shrink or enlargement at hand.
void yuvScale(Planes& in, int w, int h, Planes& out) {
    out.resize(w, h);
    libyuv::I420Scale(in.y(), in.width, in.u(), in.cw(), in.v(), in.cw(), in.width, in.height,
                      out.y(), out.width, out.u(), out.cw(), out.v(), out.cw(), w, h,
                      libyuv::kFilterBox);
}

void yuvTurn270(Planes& in, Planes& out) {
    out.resize(in.height, in.width);
    libyuv::I420Rotate(in.y(), in.width, in.u(), in.cw(), in.v(), in.cw(), out.y(), out.width,
                       out.u(), out.cw(), out.v(), out.cw(), in.width, in.height,
                       libyuv::kRotate270);
}

// The chain's work written directly on the libraries, on one thread, in JPEG's own planes:
// decode, scale to the crossed size, scale back, encode at 35 (turned: decode, turn, encode at
// 90), and the display decode: of the whole image, or for `box` when it is set, as a display
// decodes for the box it draws in. `shown` keeps the shown pixels.
struct LibraryChain {
    QSize box;
    tjhandle d = tjInitDecompress();
    tjhandle c = tjInitCompress();
    Planes decoded, crossed, back, turned;
    Pixels shown;
    ~LibraryChain() {
        tjDestroy(d);
        tjDestroy(c);
    }
    void run(const QByteArray& jpeg, int width, int height, bool rotate) {
        tjDecode(d, jpeg, decoded);
        QByteArray out;
        if (rotate) {
            Planes* at = &decoded;
            if (decoded.width != width || decoded.height != height) {
                yuvScale(decoded, width, height, crossed);
                at = &crossed;
            }
            yuvScale(*at, height, width, back);
            out = tjEncode(c, back, 35);
            tjDecode(d, out, back);
            yuvTurn270(back, turned);
            out = tjEncode(c, turned, 90);
        } else {
            yuvScale(decoded, height, width, crossed);
            yuvScale(crossed, width, height, back);
            out = tjEncode(c, back, 35);
        }
        if (box.isEmpty()) {
            tjDecode(d, out, TJPF_BGRX, shown);
            return;
        }
        tjDecode(d, out, back);
        const QSize drawn = QSize(back.width, back.height).scaled(box, Qt::KeepAspectRatio);
        yuvScale(back, drawn.width(), drawn.height(), crossed);
        shown.resize(drawn.width(), drawn.height());
        libyuv::J420ToARGB(crossed.y(), crossed.width, crossed.u(), crossed.cw(), crossed.v(),
                           crossed.cw(), shown.data(), shown.stride(), shown.width, shown.height);
    }
};

} // namespace pivora::bench
