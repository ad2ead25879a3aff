// The scaler against an exact reference: each target pixel the mean of the source area under it
// when shrinking, linear between the two nearest source pixels (centres aligned) when enlarging.
#include "platform/imaging/Resampler.h"

#include <QImage>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace pivora::platform {
namespace {

// Noise in every channel, alpha included, premultiplied so that no colour exceeds its alpha.
QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Seeding from the size gives the same noise on each run, so a failing case can be repeated.
    QRandomGenerator random(width * 7919 + height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The upper limit of bounded() is exclusive: a + 1 lets a colour reach its alpha and
            // still works for an alpha of 0.
            const int a = int(random.bounded(256));
            row[x] = qRgba(int(random.bounded(a + 1)), int(random.bounded(a + 1)),
                           int(random.bounded(a + 1)), a);
        }
    }
    return image;
}

// Exact weights of each target coordinate over the source coordinates.
std::vector<std::vector<std::pair<int, double>>> reference(int from, int to) {
    // One list per target coordinate, of source index and weight; the weights of a list add up to
    // 1.
    std::vector<std::vector<std::pair<int, double>>> out(static_cast<size_t>(to));
    const double ratio = double(from) / to;
    for (int i = 0; i < to; ++i) {
        auto& terms = out[size_t(i)];
        if (to < from) {
            // The target pixel covers the source from a to b, and each source pixel weighs by its
            // overlap. From 5 to 2 the ratio is 2.5: target 0 covers 0 to 2.5 and takes pixels 0,
            // 1 and 2 at 0.4, 0.4 and 0.2.
            const double a = i * ratio;
            const double b = a + ratio;
            // Rounding can put b slightly above the source size, so the second condition keeps k
            // inside it.
            for (int k = int(a); k < b && k < from; ++k)
                terms.emplace_back(k, (std::min(b, k + 1.0) - std::max(a, double(k))) / ratio);
        } else {
            // From 2 to 8, target 3 lands at 0.375 and weighs its neighbours 0.625 and 0.375,
            // while target 0 lands at -0.375 and is clamped to 0. With equal sizes c is i itself,
            // which leaves a single weight of 1.
            const double c = std::clamp((i + 0.5) * ratio - 0.5, 0.0, double(from - 1));
            const int k = std::min(int(c), from - 1);
            const double f = c - k;
            terms.emplace_back(k, 1 - f);
            // At the last source pixel f is 0, so k + 1 stays within the source.
            if (f > 0)
                terms.emplace_back(k + 1, f);
        }
    }
    return out;
}

// The weights of both axes are multiplied and summed in double, then rounded once, so no error of
// an intermediate pass enters the reference. It handles four bytes per pixel alike, alpha
// included, which is sound because the colours are premultiplied.
QImage exactFant(const QImage& src, int width, int height) {
    const auto xs = reference(src.width(), width);
    const auto ys = reference(src.height(), height);
    QImage out(width, height, src.format());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (auto [sy, wy] : ys[size_t(y)]) {
                const uchar* row = src.constScanLine(sy);
                for (auto [sx, wx] : xs[size_t(x)])
                    for (int c = 0; c < 4; ++c)
                        acc[c] += wy * wx * row[sx * 4 + c];
            }
            for (int c = 0; c < 4; ++c)
                out.scanLine(y)[x * 4 + c] = uchar(std::lround(std::clamp(acc[c], 0.0, 255.0)));
        }
    }
    return out;
}

struct Difference {
    int largest = 0;
    double mean = 0;
};

// Both images must have the same size and four bytes per pixel, since the loops take their limits
// from the first alone.
Difference differenceOf(const QImage& a, const QImage& b) {
    Difference d;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int i = 0; i < a.width() * 4; ++i) {
            const int e = std::abs(a.constScanLine(y)[i] - b.constScanLine(y)[i]);
            d.largest = std::max(d.largest, e);
            sum += e;
        }
    }
    d.mean = sum / (4.0 * a.width() * a.height());
    return d;
}

TEST(Resampler, FantMatchesTheExactAreaMeanAndLinearEnlargement) {
    struct Case {
        QSize from, to;
    };
    // Shrinking, enlarging and both at once in either direction, so each order of the two
    // passes runs; one axis left as it is; shrink ratios past what 8-bit weights serve.
    for (const Case& c : {Case{{1280, 720}, {480, 270}}, Case{{192, 108}, {108, 192}},
                          Case{{108, 192}, {192, 108}}, Case{{64, 48}, {640, 17}},
                          Case{{300, 40}, {300, 13}}, Case{{37, 90}, {111, 90}},
                          Case{{640, 10}, {33, 10}}, Case{{2000, 8}, {7, 3}},
                          Case{{5, 900}, {40, 4}}, Case{{1, 1}, {9, 4}}, Case{{9, 4}, {1, 1}}}) {
        SCOPED_TRACE(QStringLiteral("%1x%2 to %3x%4")
                         .arg(c.from.width())
                         .arg(c.from.height())
                         .arg(c.to.width())
                         .arg(c.to.height())
                         .toStdString());
        const QImage src = noise(c.from.width(), c.from.height());
        const QImage out =
            resampler::scaled(src, c.to.width(), c.to.height(), resampler::Filter::Fant);
        // A wrong size has to stop the test here, because differenceOf() would otherwise read
        // outside the smaller image.
        ASSERT_EQ(out.size(), c.to);
        EXPECT_EQ(out.format(), src.format());
        const Difference d = differenceOf(out, exactFant(src, c.to.width(), c.to.height()));
        // The scaler may round differently from the reference, by at most 2 steps of 255 in any
        // byte. The mean catches a steady drift that stays within that limit.
        EXPECT_LE(d.largest, 2);
        EXPECT_LT(d.mean, 0.6);
    }
}

TEST(Resampler, AFlatImageStaysFlatAndTheSameSizeIsTheSameImage) {
    QImage flat(97, 61, QImage::Format_RGB32);
    flat.fill(qRgb(200, 17, 255));
    for (auto filter :
         {resampler::Filter::Fant, resampler::Filter::Linear, resampler::Filter::Cubic}) {
        // Shrinking both axes, enlarging both, then changing one axis while the other keeps its
        // size. Weights that do not add up to exactly one would shift the flat colour.
        for (QSize to : {QSize(13, 7), QSize(300, 200), QSize(97, 5), QSize(2, 61)}) {
            const QImage out = resampler::scaled(flat, to.width(), to.height(), filter);
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    ASSERT_EQ(out.pixel(x, y), flat.pixel(0, 0)) << x << "," << y;
        }
        const QImage same = resampler::scaled(flat, 97, 61, filter);
        // Equal addresses prove that the pixels are shared. constBits() is needed for this, as
        // bits() would detach the image and give it new ones.
        EXPECT_EQ(same.constBits(), flat.constBits()); // not scaled at all
    }
}

TEST(Resampler, ABackedResultKeepsItsPixelsInTheGivenArray) {
    const QImage src = noise(64, 48);
    QByteArray backing;
    QImage out = resampler::scaled(src, 20, 30, resampler::Filter::Fant, &backing);
    // A row is 20 * 4 = 80 bytes with no padding; the same 80 is the line length used to view the
    // array below.
    ASSERT_EQ(backing.size(), 20 * 30 * 4);
    EXPECT_EQ(out.constBits(), reinterpret_cast<const uchar*>(backing.constData()));
    // A deep copy, so that the comparison below does not read the same memory on both sides.
    const QImage copy = out.copy();
    out = QImage(); // the array outlives the image, and the image's data was the array's
    EXPECT_EQ(QImage(reinterpret_cast<const uchar*>(backing.constData()), 20, 30, 80,
                     src.format()),
              copy);
}

} // namespace
} // namespace pivora::platform
