#include "platform/imaging/Resampler.h"

#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/ImageOps.h"

#include <QColorSpace>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pivora::platform::resampler {

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the column pass reads pixels as words");

// The weights of each target coordinate over a run of `size` source coordinates from `first`,
// in fixed point; each target's weights sum to one.
struct Taps {
    int size = 0;
    std::vector<int> first;
    std::vector<int> weights; // `size` per target coordinate
    const int* of(int i) const { return &weights[size_t(i) * size_t(size)]; }
};

struct Term {
    int source;
    double weight;
};

double linearKernel(double x) {
    x = std::abs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Keys' cubic with a = -0.5 (Catmull-Rom).
double cubicKernel(double x) {
    x = std::abs(x);
    if (x < 1.0)
        return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0)
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// The exact shares of target coordinate `i` of `to`, over `from` source coordinates; sources
// past an edge are left for the caller to fold onto it.
void termsOf(Filter filter, int from, int to, int i, std::vector<Term>& out) {
    out.clear();
    const double ratio = double(from) / double(to);
    if (filter == Filter::Fant && to < from) {
        const double a = i * ratio;
        const double b = a + ratio;
        for (int k = int(a); k < b && k < from; ++k)
            out.push_back({k, (std::min(b, k + 1.0) - std::max(a, double(k))) / ratio});
        return;
    }
    // Enlarging, Fant is linear; linear and cubic keep their reach whatever the ratio.
    const int support = filter == Filter::Cubic ? 2 : 1;
    const double centre = (i + 0.5) * ratio - 0.5;
    const int base = int(std::floor(centre)) - support + 1;
    for (int k = 0; k < 2 * support; ++k) {
        const double d = centre - (base + k);
        out.push_back({base + k, filter == Filter::Cubic ? cubicKernel(d) : linearKernel(d)});
    }
}

Taps makeTaps(Filter filter, int from, int to, int bits) {
    std::vector<Term> terms;
    int size = 1;
    for (int i = 0; i < to; ++i) {
        termsOf(filter, from, to, i, terms);
        int lo = INT_MAX;
        int hi = INT_MIN;
        for (const Term& t : terms) {
            lo = std::min(lo, std::clamp(t.source, 0, from - 1));
            hi = std::max(hi, std::clamp(t.source, 0, from - 1));
        }
        size = std::max(size, hi - lo + 1);
    }
    Taps taps;
    taps.size = std::min(size, from);
    taps.first.resize(size_t(to));
    taps.weights.assign(size_t(to) * size_t(taps.size), 0);
    std::vector<double> w(size_t(taps.size));
    for (int i = 0; i < to; ++i) {
        termsOf(filter, from, to, i, terms);
        int lo = INT_MAX;
        for (const Term& t : terms)
            lo = std::min(lo, std::clamp(t.source, 0, from - 1));
        const int first = std::min(lo, from - taps.size);
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0;
        for (const Term& t : terms) {
            // Past an edge the edge pixel repeats: its share goes to that pixel.
            w[size_t(std::clamp(t.source, 0, from - 1) - first)] += t.weight;
            sum += t.weight;
        }
        int* out = &taps.weights[size_t(i) * size_t(taps.size)];
        int total = 0;
        for (int k = 0; k < taps.size; ++k) {
            out[k] = int(std::lround(w[size_t(k)] / sum * (1 << bits)));
            total += out[k];
        }
        // Rounding error goes to the largest weight, so flat areas stay flat.
        *std::max_element(out, out + taps.size) += (1 << bits) - total;
        taps.first[size_t(i)] = first;
    }
    return taps;
}

// ---- fast path: Fant with 8-bit weights in 16-bit lanes. A sum of bytes under weights that
// add up to 256 is at most 255 x 256, so it never leaves its lane.

constexpr int kFastBits = 8;
// Up to this shrink ratio each 8-bit weight of a full source pixel is 16 or more, so rounding
// the weights moves the mean by well under a level.
constexpr double kFastRatio = 16.0;

// Scratch rows, kept for the next frame on this thread unless they grew past this.
constexpr size_t kKeptScratchBytes = 16 * 1024 * 1024;

struct Scratch {
    std::vector<uint16_t> sums;
    std::vector<uint16_t> lanes;
    std::vector<uchar> narrow;
    std::vector<const uchar*> rows;

    void trim() {
        const size_t bytes = sums.capacity() * 2 + lanes.capacity() * 2 + narrow.capacity();
        if (bytes > kKeptScratchBytes)
            *this = Scratch();
    }
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// out[i] = the weighted sum of rows[k][i], rounded to a whole level (a byte, or a byte in a
// 16-bit lane). `sums` holds the partial sums, 8 fraction bits with a half already added, so
// that the last tap's shift rounds.
template <typename Out>
void sumRows(const uchar* const* rows, const int* weights, int taps, size_t count,
             uint16_t* __restrict sums, Out* __restrict out) {
    int last = taps - 1;
    while (last > 0 && weights[last] == 0)
        --last;
    bool started = false;
    for (int k = 0; k < last; ++k) {
        const auto w = uint16_t(weights[k]);
        if (w == 0)
            continue;
        const uchar* __restrict row = rows[k];
        if (!started) {
            for (size_t i = 0; i < count; ++i)
                sums[i] = uint16_t(128 + w * row[i]);
            started = true;
        } else {
            for (size_t i = 0; i < count; ++i)
                sums[i] = uint16_t(sums[i] + w * row[i]);
        }
    }
    const auto w = uint16_t(weights[last]);
    const uchar* __restrict row = rows[last];
    if (!started) {
        for (size_t i = 0; i < count; ++i)
            out[i] = Out(uint16_t(128 + w * row[i]) >> 8);
    } else {
        for (size_t i = 0; i < count; ++i)
            out[i] = Out(uint16_t(sums[i] + w * row[i]) >> 8);
    }
}

void bytesToLanes(const uchar* __restrict bytes, size_t count, uint16_t* __restrict lanes) {
    for (size_t i = 0; i < count; ++i)
        lanes[i] = bytes[i];
}

// One row of target pixels from a row of source pixels held one byte per 16-bit lane: a
// pixel's four lanes are one 64-bit word, so each tap is one multiply for all four channels.
// `N` is the tap count when known when compiling (0: taps.size), so short loops unroll.
template <int N> void sumColumnsOf(const uint16_t* lanes, const Taps& taps, int width, uchar* out) {
    const int n = N > 0 ? N : taps.size;
    const int* w = taps.weights.data();
    for (int x = 0; x < width; ++x, w += n) {
        const uint16_t* p = lanes + size_t(taps.first[size_t(x)]) * 4;
        uint64_t acc = 0;
        for (int k = 0; k < n; ++k) {
            uint64_t v;
            std::memcpy(&v, p + size_t(k) * 4, sizeof v);
            acc += uint64_t(uint32_t(w[k])) * v;
        }
        acc = ((acc + 0x0080008000800080ull) >> kFastBits) & 0x00FF00FF00FF00FFull;
        acc |= acc >> 8;
        const auto pixel = uint32_t(acc & 0xFFFFu) | uint32_t((acc >> 16) & 0xFFFF0000u);
        std::memcpy(out + size_t(x) * 4, &pixel, sizeof pixel);
    }
}

void sumColumns(const uint16_t* lanes, const Taps& taps, int width, uchar* out) {
    switch (taps.size) {
    case 1:
        return sumColumnsOf<1>(lanes, taps, width, out);
    case 2:
        return sumColumnsOf<2>(lanes, taps, width, out);
    case 3:
        return sumColumnsOf<3>(lanes, taps, width, out);
    case 4:
        return sumColumnsOf<4>(lanes, taps, width, out);
    case 5:
        return sumColumnsOf<5>(lanes, taps, width, out);
    default:
        return sumColumnsOf<0>(lanes, taps, width, out);
    }
}

QImage fastFant(const QImage& src, int width, int height, QByteArray* backing) {
    const int sw = src.width();
    const int sh = src.height();
    const bool scaleX = width != sw;
    const bool scaleY = height != sh;
    const Taps hx = scaleX ? makeTaps(Filter::Fant, sw, width, kFastBits) : Taps();
    const Taps vy = scaleY ? makeTaps(Filter::Fant, sh, height, kFastBits) : Taps();
    QImage dst = imageops::newImage(width, height, src.format(), backing);
    if (dst.isNull())
        throw ImagingError("out of memory while scaling");
    Scratch& s = scratch();
    const size_t sourceRow = size_t(sw) * 4;
    const size_t targetRow = size_t(width) * 4;
    const auto rowsOf = [&](const auto& line, int y) {
        s.rows.resize(size_t(vy.size));
        for (int k = 0; k < vy.size; ++k)
            s.rows[size_t(k)] = line(vy.first[size_t(y)] + k);
        return s.rows.data();
    };
    const auto sourceLine = [&](int y) {
        return src.constScanLine(y);
    };

    if (!scaleY) {
        s.lanes.resize(sourceRow);
        for (int y = 0; y < height; ++y) {
            bytesToLanes(src.constScanLine(y), sourceRow, s.lanes.data());
            sumColumns(s.lanes.data(), hx, width, dst.scanLine(y));
        }
    } else if (!scaleX) {
        s.sums.resize(sourceRow);
        for (int y = 0; y < height; ++y) {
            sumRows(rowsOf(sourceLine, y), vy.of(y), vy.size, sourceRow, s.sums.data(),
                    dst.scanLine(y));
        }
    } else {
        // The row pass runs on whole vectors and costs about half the column pass per tap:
        // the cheaper order does the more expensive pass on the smaller image.
        const double rowsFirst =
            0.5 * height * double(sw) * vy.size + double(height) * width * hx.size;
        const double columnsFirst =
            double(sh) * width * hx.size + 0.5 * height * double(width) * vy.size;
        if (rowsFirst <= columnsFirst) {
            s.sums.resize(sourceRow);
            s.lanes.resize(sourceRow);
            for (int y = 0; y < height; ++y) {
                sumRows(rowsOf(sourceLine, y), vy.of(y), vy.size, sourceRow, s.sums.data(),
                        s.lanes.data());
                sumColumns(s.lanes.data(), hx, width, dst.scanLine(y));
            }
        } else {
            s.lanes.resize(sourceRow);
            s.narrow.resize(targetRow * size_t(sh));
            for (int y = 0; y < sh; ++y) {
                bytesToLanes(src.constScanLine(y), sourceRow, s.lanes.data());
                sumColumns(s.lanes.data(), hx, width, s.narrow.data() + targetRow * size_t(y));
            }
            const auto narrowLine = [&](int y) {
                return static_cast<const uchar*>(s.narrow.data() + targetRow * size_t(y));
            };
            s.sums.resize(targetRow);
            for (int y = 0; y < height; ++y) {
                sumRows(rowsOf(narrowLine, y), vy.of(y), vy.size, targetRow, s.sums.data(),
                        dst.scanLine(y));
            }
        }
    }
    s.trim();
    dst.setColorSpace(src.colorSpace());
    return dst;
}

// ---- any filter and ratio: 14-bit weights and 32-bit sums, columns first.

constexpr int kPreciseBits = 14;

inline uchar clampToByte(int value) {
    value = (value + (1 << (kPreciseBits - 1))) >> kPreciseBits;
    return uchar(std::clamp(value, 0, 255));
}

// acc[i] = the weighted sum of rows[k][i].
void sumRowsPrecise(const uchar* const* rows, const int* weights, int taps, size_t count,
                    int* __restrict acc) {
    std::fill(acc, acc + count, 0);
    for (int k = 0; k < taps; ++k) {
        const int w = weights[k];
        if (w == 0)
            continue;
        const uchar* __restrict row = rows[k];
        for (size_t i = 0; i < count; ++i)
            acc[i] += row[i] * w;
    }
}

void sumsToBytesPrecise(const int* sums, size_t count, uchar* out) {
    for (size_t i = 0; i < count; ++i)
        out[i] = clampToByte(sums[i]);
}

void sumColumnsPrecise(const uchar* row, const Taps& taps, int width, uchar* out) {
    for (int x = 0; x < width; ++x) {
        const int* w = taps.of(x);
        const uchar* p = row + size_t(taps.first[size_t(x)]) * 4;
        int acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < taps.size; ++k, p += 4)
            for (int c = 0; c < 4; ++c)
                acc[c] += p[c] * w[k];
        for (int c = 0; c < 4; ++c)
            out[x * 4 + c] = clampToByte(acc[c]);
    }
}

// As fastFant, in the order that costs less; rows are summed in 32 bits.
QImage precise(const QImage& src, int width, int height, Filter filter, QByteArray* backing) {
    const int sw = src.width();
    const int sh = src.height();
    const Taps hx = makeTaps(filter, sw, width, kPreciseBits);
    const Taps vy = makeTaps(filter, sh, height, kPreciseBits);
    QImage dst = imageops::newImage(width, height, src.format(), backing);
    if (dst.isNull())
        throw ImagingError("out of memory while scaling");
    const size_t sourceRow = size_t(sw) * 4;
    const size_t targetRow = size_t(width) * 4;
    std::vector<const uchar*> rows(size_t(vy.size));
    const auto rowsOf = [&](const auto& line, int y) {
        for (int k = 0; k < vy.size; ++k)
            rows[size_t(k)] = line(vy.first[size_t(y)] + k);
        return rows.data();
    };
    const double rowsFirst = double(height) * sw * vy.size + double(height) * width * hx.size;
    const double columnsFirst = double(sh) * width * hx.size + double(height) * width * vy.size;
    if (rowsFirst <= columnsFirst) {
        std::vector<int> sums(sourceRow);
        std::vector<uchar> row(sourceRow);
        for (int y = 0; y < height; ++y) {
            sumRowsPrecise(rowsOf([&](int i) { return src.constScanLine(i); }, y), vy.of(y),
                           vy.size, sourceRow, sums.data());
            sumsToBytesPrecise(sums.data(), sourceRow, row.data());
            sumColumnsPrecise(row.data(), hx, width, dst.scanLine(y));
        }
    } else {
        std::vector<uchar> narrow(targetRow * size_t(sh));
        for (int y = 0; y < sh; ++y)
            sumColumnsPrecise(src.constScanLine(y), hx, width,
                              narrow.data() + targetRow * size_t(y));
        std::vector<int> sums(targetRow);
        for (int y = 0; y < height; ++y) {
            sumRowsPrecise(rowsOf(
                               [&](int i) {
                                   return static_cast<const uchar*>(&narrow[targetRow * size_t(i)]);
                               },
                               y),
                           vy.of(y), vy.size, targetRow, sums.data());
            sumsToBytesPrecise(sums.data(), targetRow, dst.scanLine(y));
        }
    }
    dst.setColorSpace(src.colorSpace());
    return dst;
}

} // namespace

QImage scaled(const QImage& image, int width, int height, Filter filter, QByteArray* backing) {
    if (image.depth() != 32)
        throw ImagingError("only 4-byte pixels are scaled");
    if (image.width() == width && image.height() == height)
        return image;
    if (filter == Filter::Fant && double(image.width()) / width <= kFastRatio &&
        double(image.height()) / height <= kFastRatio)
        return fastFant(image, width, height, backing);
    return precise(image, width, height, filter, backing);
}

} // namespace pivora::platform::resampler
