// Per-frame cost of the received-frame chain and of the camera-frame encode, each against a
// bare baseline doing the same decode, scaling and encode work, measured in the same run: the
// two alternate frame by frame, so a machine that gets busier slows both alike. Each goal is
// printed at the end with whether this run meets it.
#include "GoalReport.h"
#include "imaging/PreviewImageData.h"
#include "platform/imaging/Resampler.h"
#include "protocol/AppShared.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QTransform>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <vector>

using namespace pivora;

namespace {

QImage testFrame(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, Qt::yellow);
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::white, 3));
    for (int i = 0; i < 40; ++i)
        p.drawEllipse(QPoint((i * 97) % width, (i * 53) % height), 20 + i * width / 640,
                      10 + i * height / 480);
    p.setFont(QFont(QStringLiteral("Sans"), height / 20));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Pivora 0123456789"));
    return image;
}

// What the phone sends.
QByteArray frameJpeg(int width, int height) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    writer.write(testFrame(width, height));
    return bytes;
}

// What the app's grab gives: the camera's BGRx frame as premultiplied RGBA.
QImage grabbedFrame(int width, int height) {
    return testFrame(width, height).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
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

// The app's own scaling, as the decoder and encoder use it when no other mode is set.
QImage fant(const QImage& image, int w, int h) {
    return platform::resampler::scaled(image, w, h, platform::resampler::Filter::Fant);
}

// Runs `work` on one thread of the global pool and waits: Qt's smooth scaling, called from
// there, works on that thread alone instead of spreading over the pool.
template <typename F> void onOneThread(F&& work) {
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
        work();
        done.release();
    });
    done.acquire();
}

double psnr(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            for (int d : {qRed(p[col]) - qRed(q[col]), qGreen(p[col]) - qGreen(q[col]),
                          qBlue(p[col]) - qBlue(q[col])})
                sum += double(d) * d;
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double wallMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every thread of the process, the pools' included.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Cost {
    double wall = 0;
    double cpu = 0;
    double faults = 0;
};

template <typename F> Cost measure(F&& work) {
    const long f0 = minorFaults();
    const double c0 = cpuMs();
    const double w0 = wallMs();
    work();
    return {wallMs() - w0, cpuMs() - c0, double(minorFaults() - f0)};
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Medians {
    Cost base, subject;
};

// Runs the baseline and the subject in turn, as many times as the benchmark asks, and times
// each; the benchmark's own time is the subject's.
template <typename B, typename S>
Medians alternate(benchmark::State& state, B&& baseline, S&& subject) {
    std::vector<double> bw, bc, bf, sw, sc, sf;
    bool baseFirst = true;
    for (auto _ : state) {
        Cost b, s;
        if (baseFirst) {
            b = measure(baseline);
            s = measure(subject);
        } else {
            s = measure(subject);
            b = measure(baseline);
        }
        baseFirst = !baseFirst;
        bw.push_back(b.wall);
        bc.push_back(b.cpu);
        bf.push_back(b.faults);
        sw.push_back(s.wall);
        sc.push_back(s.cpu);
        sf.push_back(s.faults);
        state.SetIterationTime(s.wall / 1e3);
    }
    const Medians m{{median(bw), median(bc), median(bf)}, {median(sw), median(sc), median(sf)}};
    state.counters["base_ms"] = m.base.wall;
    state.counters["base_cpu_ms"] = m.base.cpu;
    state.counters["cpu_ms"] = m.subject.cpu;
    state.counters["faults"] = m.subject.faults;
    state.counters["base_faults"] = m.base.faults;
    return m;
}

bench::GoalReport goals;

// The chain's work done directly on one thread with the same scaling: decode, scale to the
// crossed size, scale back, encode at 35, (switch on: decode, turn, encode again), then the
// display decode. What the chain takes beyond it is its own cost: pool trips, streams, copies.
// The header's size is the frame's own, as the phone sends it.
void BM_FrameChain(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const bool rotate = state.range(2) != 0;
    const QByteArray jpeg = frameJpeg(width, height);
    tjhandle d = tjInitDecompress();
    tjhandle c = tjInitCompress();
    const auto baseline = [&] {
        QImage pixels = tjDecode(d, jpeg, TJPF_RGBX, QImage::Format_RGBX8888);
        pixels = rotate ? fant(pixels, width, height) : fant(pixels, height, width);
        pixels = rotate ? fant(pixels, height, width) : fant(pixels, width, height);
        QByteArray out = tjEncode(c, pixels, TJPF_RGBX, 35);
        if (rotate) {
            QImage turned = tjDecode(d, out, TJPF_BGRX, QImage::Format_RGB32);
            turned = turned.transformed(QTransform().rotate(270));
            out = tjEncode(c, turned, TJPF_BGRX, 90);
        }
        QImage shown = tjDecode(d, out, TJPF_BGRX, QImage::Format_RGB32);
        benchmark::DoNotOptimize(shown.constBits());
    };

    AppShared::PreviewRotate = rotate;
    PreviewImageData data;
    int shown = 0;
    data.PreviewEvent.add(
        [&](PreviewImageData*, const PreviewImageData::PreviewEventArgs&) { ++shown; });
    const auto chain = [&] {
        const int before = shown;
        PreviewImageData::PreviewWidth = width;
        PreviewImageData::PreviewHeight = height;
        data.SetPreviewData(jpeg);
        while (shown == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    };
    const Medians m = alternate(state, baseline, chain);
    AppShared::PreviewRotate = false;
    tjDestroy(d);
    tjDestroy(c);
    goals.ratio("received frame " + std::to_string(width) + "x" + std::to_string(height) +
                    (rotate ? " turned" : ""),
                long(state.iterations()), m.subject.wall, m.base.wall, 1.2);
}
BENCHMARK(BM_FrameChain)
    ->ArgsProduct({{640}, {480}, {0, 1}})
    ->ArgsProduct({{1280}, {720}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->ArgNames({"w", "h", "turned"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// 1280 x 720 as the grab gives it to a 480 x 270 JPEG at quality 35, against a one-thread box
// filter (Qt's smooth scaling kept to one thread) and TurboJPEG on the same pixels. CPU time of
// the whole process, pools included.
void BM_CameraFrame(benchmark::State& state) {
    const QImage frame = grabbedFrame(1280, 720);
    const auto bitmap =
        platform::SoftwareBitmap::fromImage(frame, platform::BitmapPixelFormat::Rgba8);
    tjhandle c = tjInitCompress();
    const auto baseline = [&] {
        onOneThread([&] {
            const QByteArray out = tjEncode(c, smooth(frame, 480, 270), TJPF_RGBX, 35);
            benchmark::DoNotOptimize(out.constData());
        });
    };
    QByteArray latest;
    const auto subject = [&] {
        auto task = PreviewImageData::ResizeImage(bitmap, 480, 270);
        while (!task.isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        latest = QCoro::waitFor(task);
    };
    const Medians m = alternate(state, baseline, subject);
    // Today's output before this work: Qt's smooth scaling, then the same encoder.
    const QImage before = QImage::fromData(tjEncode(c, smooth(frame, 480, 270), TJPF_RGBX, 35));
    const double db = psnr(QImage::fromData(latest), before);
    tjDestroy(c);
    state.counters["psnr_db"] = db;
    goals.ratio("camera frame 1280x720 to 480x270, CPU", long(state.iterations()), m.subject.cpu,
                m.base.cpu, 1.3);
    goals.value("camera frame PSNR against Qt's smooth scaling", long(state.iterations()), db, 40,
                false, "dB");
}
BENCHMARK(BM_CameraFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the test frames' text needs fonts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    goals.print();
    return 0;
}
