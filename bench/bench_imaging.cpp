// Per-frame cost of the received-frame chain and of the camera-frame encode, each beside a bare
// TurboJPEG baseline doing the same decode, scaling and encode work in the same run.
#include "imaging/PreviewImageData.h"
#include "protocol/AppShared.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>
#include <QPainter>
#include <QTransform>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

using namespace pivora;

namespace {

QImage testFrame(int width, int height, QImage::Format format) {
    QImage image(width, height, format);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, Qt::yellow);
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    for (int i = 0; i < 40; ++i)
        p.drawEllipse(QPoint((i * 97) % width, (i * 53) % height), 20 + i, 10 + i);
    return image;
}

QByteArray frameJpeg() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    writer.write(testFrame(640, 480, QImage::Format_RGB32));
    return bytes;
}

QImage tjDecode(tjhandle tj, const QByteArray& jpeg, int pixelFormat, QImage::Format format) {
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(tj, reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size(), &w, &h,
                        &sub, &cs);
    QImage image(w, h, format);
    tjDecompress2(tj, reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size(), image.bits(),
                  w, int(image.bytesPerLine()), h, pixelFormat, 0);
    return image;
}

QByteArray tjEncode(tjhandle tj, const QImage& image, int pixelFormat, int quality) {
    uchar* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                pixelFormat, &out, &size, TJSAMP_420, quality, 0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    return bytes;
}

QImage smooth(const QImage& image, int w, int h) {
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The chain's work done directly: decode, scale to the crossed size, scale back, encode at 35,
// (switch on: decode, turn, encode again), then the display decode.
void BM_FrameChainBaseline(benchmark::State& state) {
    const bool rotate = state.range(0) != 0;
    const QByteArray jpeg = frameJpeg();
    tjhandle d = tjInitDecompress();
    tjhandle c = tjInitCompress();
    for (auto _ : state) {
        QImage pixels = tjDecode(d, jpeg, TJPF_RGBX, QImage::Format_RGBX8888);
        pixels = rotate ? smooth(pixels, 640, 480) : smooth(pixels, 480, 640);
        pixels = rotate ? smooth(pixels, 480, 640) : smooth(pixels, 640, 480);
        QByteArray out = tjEncode(c, pixels, TJPF_RGBX, 35);
        if (rotate) {
            QImage turned = tjDecode(d, out, TJPF_BGRX, QImage::Format_RGB32);
            turned = turned.transformed(QTransform().rotate(270));
            out = tjEncode(c, turned, TJPF_BGRX, 90);
        }
        QImage shown = tjDecode(d, out, TJPF_BGRX, QImage::Format_RGB32);
        benchmark::DoNotOptimize(shown.constBits());
    }
    tjDestroy(d);
    tjDestroy(c);
}
BENCHMARK(BM_FrameChainBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameChain(benchmark::State& state) {
    AppShared::PreviewRotate = state.range(0) != 0;
    const QByteArray jpeg = frameJpeg();
    PreviewImageData data;
    int shown = 0;
    data.PreviewEvent.add(
        [&](PreviewImageData*, const PreviewImageData::PreviewEventArgs&) { ++shown; });
    for (auto _ : state) {
        const int before = shown;
        PreviewImageData::PreviewWidth = 640;
        PreviewImageData::PreviewHeight = 480;
        data.SetPreviewData(jpeg);
        while (shown == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    AppShared::PreviewRotate = false;
}
BENCHMARK(BM_FrameChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1280 x 720 RGBA to a 480 x 270 JPEG at quality 35.
void BM_CameraFrameBaseline(benchmark::State& state) {
    const QImage frame = testFrame(1280, 720, QImage::Format_RGBA8888);
    tjhandle c = tjInitCompress();
    for (auto _ : state) {
        const QByteArray out = tjEncode(c, smooth(frame, 480, 270), TJPF_RGBX, 35);
        benchmark::DoNotOptimize(out.constData());
    }
    tjDestroy(c);
}
BENCHMARK(BM_CameraFrameBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraFrame(benchmark::State& state) {
    const auto bitmap = platform::SoftwareBitmap::fromImage(
        testFrame(1280, 720, QImage::Format_RGBA8888), platform::BitmapPixelFormat::Rgba8);
    for (auto _ : state) {
        auto task = PreviewImageData::ResizeImage(bitmap, 480, 270);
        while (!task.isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(task);
    }
}
BENCHMARK(BM_CameraFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// One trip to the pool and back, the cost each decode or encode step adds.
void BM_PoolRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        auto task = platform::runOnPool([] { return 1; });
        while (!task.isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(BM_PoolRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
