#include "platform/imaging/ImageOps.h"

#include <QColorSpace>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace pivora::platform::imageops {

namespace {

// Weights of one target coordinate over a run of source coordinates, in 1/16384ths.
struct Taps {
    int size = 0; // taps per target coordinate
    std::vector<int> first;
    std::vector<int> weights; // size per target coordinate
};

constexpr int kShift = 14;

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

Taps makeTaps(int from, int to, int support, double (*kernel)(double)) {
    Taps taps;
    taps.size = 2 * support;
    taps.first.resize(size_t(to));
    taps.weights.resize(size_t(to) * size_t(taps.size));
    const double ratio = double(from) / double(to);
    std::vector<double> w(size_t(taps.size));
    for (int i = 0; i < to; ++i) {
        const double centre = (i + 0.5) * ratio - 0.5;
        const int base = int(std::floor(centre)) - support + 1;
        double sum = 0;
        for (int k = 0; k < taps.size; ++k) {
            w[size_t(k)] = kernel(centre - (base + k));
            sum += w[size_t(k)];
        }
        // Taps past an edge repeat the edge pixel: fold them onto it.
        int first = std::clamp(base, 0, std::max(0, from - taps.size));
        int* out = &taps.weights[size_t(i) * size_t(taps.size)];
        std::fill(out, out + taps.size, 0);
        int total = 0;
        for (int k = 0; k < taps.size; ++k) {
            const int src = std::clamp(base + k, 0, from - 1);
            const int slot = std::clamp(src - first, 0, taps.size - 1);
            const int weight = int(std::lround(w[size_t(k)] / sum * (1 << kShift)));
            out[slot] += weight;
            total += weight;
        }
        // Rounding error goes to the largest weight, so flat areas stay flat.
        int* largest = std::max_element(out, out + taps.size);
        *largest += (1 << kShift) - total;
        taps.first[size_t(i)] = first;
    }
    return taps;
}

inline uchar clampToByte(int value) {
    value = (value + (1 << (kShift - 1))) >> kShift;
    return uchar(std::clamp(value, 0, 255));
}

// Separable resampling of 4-byte pixels; channel order does not matter.
QImage resample(const QImage& src, int width, int height, int support, double (*kernel)(double)) {
    const int sw = src.width();
    const int sh = src.height();
    const Taps hx = makeTaps(sw, width, support, kernel);
    const Taps vy = makeTaps(sh, height, support, kernel);

    // Horizontal pass into a buffer of `width` x `sh`.
    std::vector<uchar> mid(size_t(width) * 4 * size_t(sh));
    for (int y = 0; y < sh; ++y) {
        const uchar* row = src.constScanLine(y);
        uchar* out = &mid[size_t(y) * size_t(width) * 4];
        for (int x = 0; x < width; ++x) {
            const int* w = &hx.weights[size_t(x) * size_t(hx.size)];
            const int first = hx.first[size_t(x)];
            const int count = std::min(hx.size, sw - first);
            int acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < count; ++k) {
                const uchar* p = row + size_t(first + k) * 4;
                acc[0] += p[0] * w[k];
                acc[1] += p[1] * w[k];
                acc[2] += p[2] * w[k];
                acc[3] += p[3] * w[k];
            }
            out[x * 4 + 0] = clampToByte(acc[0]);
            out[x * 4 + 1] = clampToByte(acc[1]);
            out[x * 4 + 2] = clampToByte(acc[2]);
            out[x * 4 + 3] = clampToByte(acc[3]);
        }
    }

    // Vertical pass, row by row, so each source row is read in order.
    QImage dst(width, height, src.format());
    if (dst.isNull())
        throw ImagingError("out of memory while scaling");
    std::vector<int> acc(size_t(width) * 4);
    const size_t rowBytes = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        const int* w = &vy.weights[size_t(y) * size_t(vy.size)];
        const int first = vy.first[size_t(y)];
        const int count = std::min(vy.size, sh - first);
        for (int k = 0; k < count; ++k) {
            const uchar* row = &mid[size_t(first + k) * rowBytes];
            const int wk = w[k];
            if (wk == 0)
                continue;
            for (size_t i = 0; i < rowBytes; ++i)
                acc[i] += row[i] * wk;
        }
        uchar* out = dst.scanLine(y);
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = clampToByte(acc[i]);
    }
    dst.setColorSpace(src.colorSpace());
    return dst;
}

// A 4-byte format in which filtering is correct: premultiplied when there is alpha.
QImage filterable(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return image;
    case QImage::Format_RGBA8888:
        return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    default:
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
    }
}

} // namespace

void checkSize(quint64 width, quint64 height) {
    if (width == 0 || height == 0)
        throw ImagingError("image size is zero");
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        throw ImagingError("image size is too large");
}

QImage scaled(const QImage& image, int width, int height, BitmapInterpolationMode mode) {
    checkSize(quint64(width), quint64(height));
    if (image.width() == width && image.height() == height)
        return image;
    switch (mode) {
    case BitmapInterpolationMode::NearestNeighbor:
        return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    case BitmapInterpolationMode::Fant:
        return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    case BitmapInterpolationMode::Linear:
        return resample(filterable(image), width, height, 1, linearKernel);
    case BitmapInterpolationMode::Cubic:
        return resample(filterable(image), width, height, 2, cubicKernel);
    }
    return image;
}

bool swapsAxes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

QImage oriented(const QImage& image, int orientation) {
    const auto rotate = [](const QImage& img, int degrees) {
        return img.transformed(QTransform().rotate(degrees));
    };
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return rotate(image, 180);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return rotate(image.mirrored(true, false), 270);
    case 6:
        return rotate(image, 90);
    case 7:
        return rotate(image.mirrored(true, false), 90);
    case 8:
        return rotate(image, 270);
    default:
        return image;
    }
}

QImage transformed(QImage image, const BitmapTransform& t) {
    const quint64 width = t.ScaledWidth ? *t.ScaledWidth : quint64(image.width());
    const quint64 height = t.ScaledHeight ? *t.ScaledHeight : quint64(image.height());
    checkSize(width, height);
    image = scaled(image, int(width), int(height), t.InterpolationMode);

    if (t.Flip == BitmapFlip::Horizontal)
        image = image.mirrored(true, false);
    else if (t.Flip == BitmapFlip::Vertical)
        image = image.mirrored(false, true);

    switch (t.Rotation) {
    case BitmapRotation::None:
        break;
    case BitmapRotation::Clockwise90Degrees:
        image = image.transformed(QTransform().rotate(90));
        break;
    case BitmapRotation::Clockwise180Degrees:
        image = image.transformed(QTransform().rotate(180));
        break;
    case BitmapRotation::Clockwise270Degrees:
        image = image.transformed(QTransform().rotate(270));
        break;
    }

    if (t.Bounds) {
        const BitmapBounds& b = *t.Bounds;
        if (b.Width == 0 || b.Height == 0 || quint64(b.X) + b.Width > quint64(image.width()) ||
            quint64(b.Y) + b.Height > quint64(image.height()))
            throw ImagingError("bounds reach outside the image");
        if (b.X != 0 || b.Y != 0 || int(b.Width) != image.width() ||
            int(b.Height) != image.height())
            image = image.copy(int(b.X), int(b.Y), int(b.Width), int(b.Height));
    }
    if (image.isNull())
        throw ImagingError("out of memory while transforming");
    return image;
}

QByteArray toPixelBytes(const QImage& image, BitmapPixelFormat format, BitmapAlphaMode alpha) {
    const QImage::Format target = SoftwareBitmap::qtFormat(format, alpha);
    if (target == QImage::Format_Invalid)
        throw ImagingError("unsupported pixel format");
    QImage converted;
    // Opaque formats already hold the target's bytes: no conversion pass needed.
    const bool sameBytes =
        image.format() == target ||
        (image.format() == QImage::Format_RGBX8888 && format == BitmapPixelFormat::Rgba8) ||
        (image.format() == QImage::Format_RGB32 && format == BitmapPixelFormat::Bgra8);
    converted = sameBytes ? image : image.convertToFormat(target);
    if (converted.isNull())
        throw ImagingError("out of memory while converting pixels");
    const qsizetype rowBytes = qsizetype(converted.width()) * 4;
    QByteArray bytes(rowBytes * converted.height(), Qt::Uninitialized);
    if (converted.bytesPerLine() == rowBytes) {
        std::memcpy(bytes.data(), converted.constBits(), size_t(bytes.size()));
    } else {
        for (int y = 0; y < converted.height(); ++y)
            std::memcpy(bytes.data() + y * rowBytes, converted.constScanLine(y), size_t(rowBytes));
    }
    return bytes;
}

QImage fromPixelBytes(const QByteArray& pixels, BitmapPixelFormat format, BitmapAlphaMode alpha,
                      quint32 width, quint32 height) {
    const QImage::Format qtFormat = SoftwareBitmap::qtFormat(format, alpha);
    if (qtFormat == QImage::Format_Invalid)
        throw ImagingError("unsupported pixel format");
    checkSize(width, height);
    if (quint64(pixels.size()) < quint64(width) * height * 4)
        throw ImagingError("pixel array is smaller than the declared size");
    auto* keep = new QByteArray(pixels);
    return QImage(
        reinterpret_cast<const uchar*>(keep->constData()), int(width), int(height),
        qsizetype(width) * 4, qtFormat, [](void* p) { delete static_cast<QByteArray*>(p); }, keep);
}

} // namespace pivora::platform::imageops
