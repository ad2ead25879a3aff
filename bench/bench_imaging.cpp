// Per-frame cost of the received-frame chain and of the camera-frame encode, each against a
// baseline written directly on TurboJPEG and libyuv that does the same decodes, scalings, turn
// and encodes on one thread, measured in the same run: the two alternate frame by frame, so a
// machine that gets busier slows both alike. The frames are the script phone's, which look like
// a camera's. Each goal is printed at the end with whether this run meets it.
#include "GoalReport.h"
#include "LibraryCodecs.h"
#include "imaging/PreviewImageData.h"
#include "platform/imaging/ImagingPool.h"
#include "protocol/AppShared.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTransform>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <libyuv.h>
#include <string>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <vector>

using namespace pivora;
using namespace pivora::bench;

namespace {

// What the phone sends at this size, made by the script phone.
QByteArray phoneFrame(int width, int height) {
    static QTemporaryDir folder;
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    const QString path = folder.filePath(QStringLiteral("w%1-000.jpg").arg(size));
    if (!QFile::exists(path)) {
        QProcess::execute(QStringLiteral("python3"),
                          {QStringLiteral(PIVORA_SOURCE_DIR "/scripts/script-phone"),
                           QStringLiteral("--write-frames"),
                           QStringLiteral("%1:1:%2").arg(size, folder.path())});
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no frame from the script phone at %s\n", qPrintable(path));
        std::exit(1);
    }
    return file.readAll();
}

QImage asImage(const Pixels& p) {
    return QImage(p.data(), p.width, p.height, p.stride(), QImage::Format_RGB32).copy();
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

template <typename T> T drive(QCoro::Task<T> task) {
    while (!task.isReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return QCoro::waitFor(task);
}

bench::GoalReport goals;

// The same steps with Qt's smooth scaling and turn, an area average like the scaler the app
// had before libyuv: what "today's output" was, for the PSNR check.
QImage qtChain(const QByteArray& jpeg, int width, int height, bool rotate) {
    const auto smooth = [](const QImage& image, int w, int h) {
        return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const auto encode = [](const QImage& image, int quality) {
        tjhandle c = tjInitCompress();
        Pixels p;
        p.resize(image.width(), image.height());
        const QImage rgbx = image.convertToFormat(QImage::Format_RGBX8888);
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(p.data() + size_t(y) * size_t(p.stride()), rgbx.constScanLine(y),
                        size_t(p.stride()));
        QByteArray out = tjEncode(c, p, TJPF_RGBX, quality);
        tjDestroy(c);
        return out;
    };
    QImage image = QImage::fromData(jpeg);
    QByteArray out;
    if (rotate) {
        image = smooth(smooth(image, width, height), height, width);
        out = encode(image, 35);
        out = encode(QImage::fromData(out).transformed(QTransform().rotate(270)), 90);
    } else {
        out = encode(smooth(smooth(image, height, width), width, height), 35);
    }
    return QImage::fromData(out);
}

void BM_FrameChain(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const bool rotate = state.range(2) != 0;
    const QByteArray jpeg = phoneFrame(width, height);
    LibraryChain library;
    const auto baseline = [&] {
        library.run(jpeg, width, height, rotate);
        benchmark::DoNotOptimize(library.shown.data());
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
    // How far the shown frame is from the library's, and from the same chain with Qt's area
    // averaging (the app's own scaler before libyuv was as far from it as from the old output:
    // the q35 JPEG turns small differences into large ones).
    const QImage out = PreviewImageData::RotatedImage->image();
    state.counters["psnr_library_db"] = psnr(out, asImage(library.shown));
    state.counters["psnr_area_db"] = psnr(out, qtChain(jpeg, width, height, rotate));
    state.counters["frame_kb"] = double(jpeg.size()) / 1024;
    const std::string name = "received frame " + std::to_string(width) + "x" +
                             std::to_string(height) + (rotate ? " turned" : "");
    goals.ratio(name, long(state.iterations()), m.subject.wall, m.base.wall, 1.2);
    goals.ratio(name + ", CPU", long(state.iterations()), m.subject.cpu, m.base.cpu, 1.2);
}
BENCHMARK(BM_FrameChain)
    ->ArgsProduct({{320}, {240}, {0, 1}})
    ->ArgsProduct({{640}, {480}, {0, 1}})
    ->ArgsProduct({{1280}, {720}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->ArgNames({"w", "h", "turned"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// A camera frame as the grab gives it (1280 x 720, premultiplied RGBA) to a 480 x 270 JPEG at
// quality 35, against libyuv's conversion to planes and scaling and TurboJPEG from planes on one
// thread. CPU time of the whole process, pools included.
void BM_CameraFrame(benchmark::State& state) {
    const QImage frame = QImage::fromData(phoneFrame(1280, 720))
                             .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const auto bitmap =
        platform::SoftwareBitmap::fromImage(frame, platform::BitmapPixelFormat::Rgba8);
    tjhandle c = tjInitCompress();
    Planes planes, scaled;
    const auto baseline = [&] {
        planes.resize(frame.width(), frame.height());
        libyuv::ABGRToJ420(frame.constBits(), int(frame.bytesPerLine()), planes.y(), planes.width,
                           planes.u(), planes.cw(), planes.v(), planes.cw(), planes.width,
                           planes.height);
        yuvScale(planes, 480, 270, scaled);
        const QByteArray out = tjEncode(c, scaled, 35);
        benchmark::DoNotOptimize(out.constData());
    };
    QByteArray latest;
    const auto subject = [&] {
        latest = drive(PreviewImageData::ResizeImage(bitmap, 480, 270));
    };
    const Medians m = alternate(state, baseline, subject);
    // Against an area average (Qt's smooth scaling) and the same encoder.
    Pixels smooth;
    smooth.resize(480, 270);
    const QImage qt = frame.scaled(480, 270, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::memcpy(smooth.data(), qt.constBits(), smooth.bytes.size());
    state.counters["psnr_area_db"] =
        psnr(QImage::fromData(latest), QImage::fromData(tjEncode(c, smooth, TJPF_RGBX, 35)));
    tjDestroy(c);
    goals.ratio("camera frame 1280x720 to 480x270, CPU", long(state.iterations()), m.subject.cpu,
                m.base.cpu, 1.3);
}
BENCHMARK(BM_CameraFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

// One trip to the pool and back, the cost each decode or encode step adds.
void BM_PoolRoundTrip(benchmark::State& state) {
    for (auto _ : state)
        drive(platform::runOnPool([] { return 1; }));
}
BENCHMARK(BM_PoolRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ImagingPoolRoundTrip(benchmark::State& state) {
    for (auto _ : state)
        drive(platform::runOnImagingPool([] { return 1; }));
}
BENCHMARK(BM_ImagingPoolRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    goals.print();
    return 0;
}
