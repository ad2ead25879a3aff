// Scaling against an exact reference: each target pixel the mean of the source area under it
// when shrinking, linear between the two nearest source pixels (centres aligned) when enlarging.
// libyuv's filters are close to it, not equal: on pictures like a camera's the result stays
// within 40 dB of the reference, in 4-byte images and in YCbCr planes alike.
#include "platform/imaging/I420Image.h"
#include "platform/imaging/ImageOps.h"

#include <QImage>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <libyuv/scale.h>
#include <vector>

namespace pivora::platform {
namespace {

// Smooth shading, a fine texture and sensor noise, as a camera sees a scene.
QImage cameraLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(width * 7919 + height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            const double fy = double(y) / height;
            const double shade = 110 + 70 * std::sin(fx * 5 + fy * 3) * std::cos(fy * 4 - fx);
            const double texture = 12 * std::sin(x * 0.35) * std::sin(y * 0.27);
            const auto level = [&](double v) {
                const double noise = (random.generateDouble() - 0.5) * 10;
                return int(std::clamp(v + noise, 0.0, 255.0));
            };
            row[x] = qRgb(level(shade + texture), level(shade * 0.8 + texture + 30 * fy),
                          level(200 - shade * 0.6 + texture));
        }
    }
    return image;
}

// Exact weights of each target coordinate over the source coordinates.
std::vector<std::vector<std::pair<int, double>>> reference(int from, int to) {
    std::vector<std::vector<std::pair<int, double>>> out(static_cast<size_t>(to));
    const double ratio = double(from) / to;
    for (int i = 0; i < to; ++i) {
        auto& terms = out[size_t(i)];
        if (to < from) {
            const double a = i * ratio;
            const double b = a + ratio;
            for (int k = int(a); k < b && k < from; ++k)
                terms.emplace_back(k, (std::min(b, k + 1.0) - std::max(a, double(k))) / ratio);
        } else {
            const double c = std::clamp((i + 0.5) * ratio - 0.5, 0.0, double(from - 1));
            const int k = std::min(int(c), from - 1);
            const double f = c - k;
            terms.emplace_back(k, 1 - f);
            if (f > 0)
                terms.emplace_back(k + 1, f);
        }
    }
    return out;
}

// `channels` bytes a pixel, rows `stride` apart.
std::vector<double> exactFant(const uchar* src, int stride, int channels, int sw, int sh, int width,
                              int height) {
    const auto xs = reference(sw, width);
    const auto ys = reference(sh, height);
    std::vector<double> out(size_t(width) * size_t(height) * size_t(channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                double acc = 0;
                for (auto [sy, wy] : ys[size_t(y)])
                    for (auto [sx, wx] : xs[size_t(x)])
                        acc += wy * wx * src[sy * stride + sx * channels + c];
                out[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] = acc;
            }
    return out;
}

double psnr(const std::vector<double>& exact, const uchar* got, int stride, int channels, int width,
            int height, int skipChannel = -1) {
    double sum = 0;
    double n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                if (c == skipChannel)
                    continue;
                const double d =
                    exact[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] -
                    got[y * stride + x * channels + c];
                sum += d * d;
                n += 1;
            }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

struct Case {
    QSize from, to;
};

// Shrinking, enlarging and both at once in either direction; one axis left as it is; shrinks
// past two, where the image is halved first; by whole numbers and by a half, scaled in one pass;
// a long way down; a single row, too thin to be scaled on its side.
const Case kCases[] = {
    {{640, 480}, {480, 640}},  {{480, 640}, {640, 480}},   {{1280, 720}, {480, 270}},
    {{1024, 768}, {480, 360}}, {{300, 40}, {300, 13}},     {{37, 90}, {111, 90}},
    {{1281, 721}, {322, 179}}, {{1920, 1080}, {640, 360}}, {{640, 480}, {320, 240}},
    {{1920, 1080}, {100, 60}}, {{64, 48}, {640, 17}},      {{90, 1}, {250, 1}}};

std::string nameOf(const Case& c) {
    return QStringLiteral("%1x%2 to %3x%4")
        .arg(c.from.width())
        .arg(c.from.height())
        .arg(c.to.width())
        .arg(c.to.height())
        .toStdString();
}

TEST(Scaling, FantIsWithin40dBOfTheAreaMeanInFourByteImages) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(nameOf(c));
        const QImage src = cameraLike(c.from.width(), c.from.height());
        const QImage out =
            imageops::scaled(src, c.to.width(), c.to.height(), BitmapInterpolationMode::Fant);
        ASSERT_EQ(out.size(), c.to);
        EXPECT_EQ(out.format(), src.format());
        const auto exact = exactFant(src.constBits(), int(src.bytesPerLine()), 4, src.width(),
                                     src.height(), c.to.width(), c.to.height());
        EXPECT_GE(
            psnr(exact, out.constBits(), int(out.bytesPerLine()), 4, out.width(), out.height(), 3),
            40.0);
    }
}

TEST(Scaling, FantIsWithin40dBOfTheAreaMeanInPlanes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(nameOf(c));
        const I420Image src = I420Image::fromImage(cameraLike(c.from.width(), c.from.height()));
        const I420Image out = src.scaled(c.to.width(), c.to.height());
        ASSERT_EQ(out.width(), c.to.width());
        ASSERT_EQ(out.height(), c.to.height());
        const auto exact = exactFant(src.y(), src.width(), 1, src.width(), src.height(),
                                     c.to.width(), c.to.height());
        EXPECT_GE(psnr(exact, out.y(), out.width(), 1, out.width(), out.height()), 40.0);
    }
}

// How camera frames were scaled before they took this scaler: libyuv's box in one step for
// whole numbers, else halved while the shrink is past two, then libyuv's 2-D filter.
std::vector<uchar> formerCameraScale(const uchar* src, int sw, int sh, int width, int height) {
    std::vector<uchar> halves[2];
    int stride = sw;
    const bool whole = sw % width == 0 && sh % height == 0;
    for (int at = 0; !whole; at ^= 1) {
        const int w = sw > 2 * width ? (sw + 1) / 2 : sw;
        const int h = sh > 2 * height ? (sh + 1) / 2 : sh;
        if (w == sw && h == sh)
            break;
        halves[at].resize(size_t(w) * size_t(h));
        libyuv::ScalePlane(src, stride, sw, sh, halves[at].data(), w, w, h, libyuv::kFilterBox);
        src = halves[at].data();
        stride = sw = w;
        sh = h;
    }
    std::vector<uchar> out(size_t(width) * size_t(height));
    libyuv::ScalePlane(src, stride, sw, sh, out.data(), width, width, height, libyuv::kFilterBox);
    return out;
}

TEST(Scaling, CameraFramePlanesStayWithin40dBOfTheirFormerScale) {
    // The luma and chroma planes of the camera's common sizes on their way to the phone's widths
    // (chroma to the full size where the colours change), a third and a half of a frame, odd
    // sides, and an enlargement.
    const Case planes[] = {
        {{1280, 720}, {480, 270}},  {{640, 360}, {480, 270}},  {{640, 360}, {240, 135}},
        {{1920, 1080}, {480, 270}}, {{960, 540}, {480, 270}},  {{960, 540}, {240, 135}},
        {{1280, 720}, {640, 360}},  {{1280, 720}, {320, 180}}, {{640, 480}, {320, 240}},
        {{1280, 720}, {427, 241}},  {{320, 240}, {107, 81}},   {{1281, 721}, {480, 270}},
        {{320, 240}, {480, 360}},   {{160, 120}, {240, 180}}};
    for (const Case& c : planes) {
        SCOPED_TRACE(nameOf(c));
        const I420Image src = I420Image::fromImage(cameraLike(c.from.width(), c.from.height()));
        const int w = c.to.width(), h = c.to.height();
        std::vector<uchar> out(size_t(w) * size_t(h));
        imageops::scalePlane(src.y(), src.width(), src.width(), src.height(), out.data(), w, w, h,
                             BitmapInterpolationMode::Fant);
        const std::vector<uchar> former =
            formerCameraScale(src.y(), src.width(), src.height(), w, h);
        const std::vector<double> exact(former.begin(), former.end());
        EXPECT_GE(psnr(exact, out.data(), w, 1, w, h), 40.0);
    }
}

TEST(Scaling, AShrinkFarPastTwoAveragesNoiseAway) {
    // Sampling would keep the noise at full strength; the mean over 5 x 5 pixels leaves a fifth.
    QImage noise(500, 500, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            const int v = int(random.bounded(256));
            noise.setPixel(x, y, qRgb(v, v, v));
        }
    const auto spread = [](const uchar* p, int stride, int step, int w, int h) {
        double sum = 0, squares = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double v = p[y * stride + x * step];
                sum += v;
                squares += v * v;
            }
        const double n = double(w) * h;
        return std::sqrt(squares / n - (sum / n) * (sum / n));
    };
    const double before = spread(noise.constBits(), int(noise.bytesPerLine()), 4, 500, 500);
    const QImage image = imageops::scaled(noise, 96, 96, BitmapInterpolationMode::Fant);
    EXPECT_LT(spread(image.constBits(), int(image.bytesPerLine()), 4, 96, 96), before / 3.5);
    const I420Image planes = I420Image::fromImage(noise).scaled(96, 96);
    EXPECT_LT(spread(planes.y(), 96, 1, 96, 96), before / 3.5);
}

TEST(Scaling, AFlatImageStaysFlatAndTheSameSizeIsTheSameImage) {
    QImage flat(97, 61, QImage::Format_RGB32);
    flat.fill(qRgb(200, 17, 255));
    for (auto mode : {BitmapInterpolationMode::Fant, BitmapInterpolationMode::Linear,
                      BitmapInterpolationMode::Cubic, BitmapInterpolationMode::NearestNeighbor}) {
        for (QSize to : {QSize(13, 7), QSize(300, 200), QSize(97, 5), QSize(2, 61)}) {
            const QImage out = imageops::scaled(flat, to.width(), to.height(), mode);
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    ASSERT_EQ(out.pixel(x, y), flat.pixel(0, 0)) << x << "," << y;
        }
        const QImage same = imageops::scaled(flat, 97, 61, mode);
        EXPECT_EQ(same.constBits(), flat.constBits()); // not scaled at all
    }
}

TEST(Scaling, ABackedResultKeepsItsPixelsInTheGivenArray) {
    const QImage src = cameraLike(64, 48);
    QByteArray backing;
    QImage out = imageops::scaled(src, 20, 30, BitmapInterpolationMode::Fant, &backing);
    ASSERT_EQ(backing.size(), 20 * 30 * 4);
    EXPECT_EQ(out.constBits(), reinterpret_cast<const uchar*>(backing.constData()));
    const QImage copy = out.copy();
    out = QImage(); // the array outlives the image, and the image's data was the array's
    EXPECT_EQ(QImage(reinterpret_cast<const uchar*>(backing.constData()), 20, 30, 80, src.format()),
              copy);
}

TEST(Scaling, SidesPastWhatLibyuvTakesAreScaledToo) {
    QImage wide(40000, 3, QImage::Format_RGB32);
    wide.fill(qRgb(10, 200, 30));
    const QImage out = imageops::scaled(wide, 100, 3, BitmapInterpolationMode::Fant);
    ASSERT_EQ(out.size(), QSize(100, 3));
    EXPECT_EQ(out.pixel(50, 1), qRgb(10, 200, 30));
    EXPECT_THROW(I420Image::fromImage(wide).scaled(100, 3), ImagingError);
}

} // namespace
} // namespace pivora::platform
