// The camera-mode frame pipeline for the phone on the test camera at 1280x720: grab, scale to
// 480 wide, JPEG. Each step against the bare work on one thread, alternating frame by frame in
// the same run; then the process's CPU share while the real frame timer runs at 5 frames a
// second, against the preview alone. Each goal is printed at the end with whether this run
// meets it.
#include "GoalReport.h"
#include "camera/MediaCapturePreviewer.h"
#include "imaging/PreviewImageData.h"
#include "platform/media/CaptureElement.h"
#include "platform/media/MediaCapture.h"
#include "platform/runtime/CoreDispatcher.h"

#include <QApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <qcorotask.h>
#include <string>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <vector>

using namespace pivora;
using namespace pivora::platform;

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double wallMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The event loop sleeps in exec() for `duration`, as the app's does between its events.
void idle(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(task);
}
void await(QCoro::Task<> task) {
    QCoro::waitFor(task);
}

// Runs `work` on one thread of the global pool and waits: Qt's image work, called from there,
// stays on that thread instead of spreading over the pool.
template <typename F> void onOneThread(F&& work) {
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
        work();
        done.release();
    });
    done.acquire();
}

QByteArray tjEncode(const QImage& image, int quality) {
    thread_local tjhandle tj = tjInitCompress();
    uchar* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                TJPF_RGBX, &out, &size, TJSAMP_420, quality, 0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    return bytes;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bench::GoalReport goals;

// The baseline and the subject in turn, each timed; the benchmark's own time is the subject's.
template <typename B, typename S>
void alternate(benchmark::State& state, const std::string& what, double limit, B&& baseline,
               S&& subject) {
    std::vector<double> base, own;
    bool baseFirst = true;
    for (auto _ : state) {
        double b = 0, s = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool runBase = (turn == 0) == baseFirst;
            const double t0 = wallMs();
            if (runBase)
                baseline();
            else
                subject();
            (runBase ? b : s) = wallMs() - t0;
        }
        baseFirst = !baseFirst;
        base.push_back(b);
        own.push_back(s);
        state.SetIterationTime(s / 1e3);
    }
    state.counters["base_ms"] = median(base);
    goals.ratio(what, long(state.iterations()), median(own), median(base), limit);
}

// One running test camera for the step benchmarks, shown in a widget as on the camera page, so
// its preview converts every frame and a grab takes the latest instead of waiting for the next.
struct SharedCamera {
    std::unique_ptr<MediaCapture> capture;
    std::unique_ptr<CaptureElement> element;
};
SharedCamera shared;

MediaCapture& camera() {
    if (!shared.capture) {
        shared.capture = MediaCapture::create();
        await(shared.capture->InitializeAsync());
        await(shared.capture->StartPreviewAsync());
        shared.element = std::make_unique<CaptureElement>();
        shared.element->resize(640, 360);
        shared.element->show();
        shared.element->setSource(shared.capture.get());
        idle(std::chrono::milliseconds(300));
    }
    return *shared.capture;
}

void closeCamera() {
    if (shared.element)
        shared.element->setSource(nullptr);
    shared.element.reset();
    if (shared.capture)
        shared.capture->Close();
    shared.capture.reset();
}

// The camera's own frame as the widget last showed it: BGRx, 1280x720.
QImage cameraFrame() {
    camera();
    QImage frame = shared.element->currentFrame();
    return frame.copy();
}

// A grab against converting the camera's frame to the grab's pixels on one thread.
void BM_Grab(benchmark::State& state) {
    MediaCapture& c = camera();
    const QImage frame = cameraFrame();
    alternate(
        state, "grab 1280x720", 1.3,
        [&] {
            onOneThread([&] {
                benchmark::DoNotOptimize(
                    frame.convertToFormat(QImage::Format_RGBA8888_Premultiplied).constBits());
            });
        },
        [&] {
            benchmark::DoNotOptimize(
                await(c.GetPreviewFrameAsync(BitmapPixelFormat::Rgba8, 1280, 720)));
        });
}
BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond)->UseManualTime();

// A grabbed frame to a 480 x 270 JPEG against a one-thread box filter (Qt's smooth scaling
// kept to one thread) and TurboJPEG.
void BM_ScaleAndJpeg(benchmark::State& state) {
    const SoftwareBitmap frame =
        await(camera().GetPreviewFrameAsync(BitmapPixelFormat::Rgba8, 1280, 720));
    qint64 bytes = 0;
    alternate(
        state, "scale and JPEG 1280x720 to 480x270", 1.3,
        [&] {
            onOneThread([&] {
                benchmark::DoNotOptimize(
                    tjEncode(frame.image().scaled(480, 270, Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation),
                             35)
                        .constData());
            });
        },
        [&] { bytes += await(PreviewImageData::ResizeImage(frame, 480, 270)).size(); });
    state.counters["jpeg_bytes"] = benchmark::Counter(double(bytes) / double(state.iterations()));
}
BENCHMARK(BM_ScaleAndJpeg)->Unit(benchmark::kMillisecond)->UseManualTime();

// A frame timer tick's work: grab, then scale and JPEG, against both done bare on one thread.
void BM_GrabScaleJpeg(benchmark::State& state) {
    MediaCapture& c = camera();
    const QImage frame = cameraFrame();
    alternate(
        state, "grab, scale and JPEG 1280x720 to 480x270", 1.3,
        [&] {
            onOneThread([&] {
                const QImage pixels = frame.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
                benchmark::DoNotOptimize(tjEncode(pixels.scaled(480, 270, Qt::IgnoreAspectRatio,
                                                                Qt::SmoothTransformation),
                                                  35)
                                             .constData());
            });
        },
        [&] {
            const SoftwareBitmap grabbed =
                await(c.GetPreviewFrameAsync(BitmapPixelFormat::Rgba8, 1280, 720));
            benchmark::DoNotOptimize(await(PreviewImageData::ResizeImage(grabbed, 480, 270)));
        });
}
BENCHMARK(BM_GrabScaleJpeg)->Unit(benchmark::kMillisecond)->UseManualTime();

// The previewer with its own camera, shown in a widget as on the camera page. Over a fixed
// window in which the event loop sleeps in exec() between its events, the process's CPU time
// divided by the wall time, with the phone's frames (arg 1) or without (arg 0). The difference
// is what the frames cost.
double shareWithoutFrames = -1;

void BM_CpuShareAt5Fps(benchmark::State& state) {
    const bool frames = state.range(0) == 1;
    closeCamera(); // only this benchmark's camera may run meanwhile
    CaptureElement element;
    element.resize(640, 360);
    element.show();
    MediaCapturePreviewer previewer(&element, CoreDispatcher::ui());
    int sent = 0;
    previewer.PreviewerEvent = [&](MediaCapturePreviewer&,
                                   const MediaCapturePreviewer::PreviewerEventArgs& e) {
        if (e.Message.isNull())
            ++sent;
    };
    await(previewer.InitializeCameraAsync());
    idle(std::chrono::milliseconds(500));
    if (frames)
        previewer.StartPreviewFrameForRemote();
    idle(std::chrono::milliseconds(500));
    const auto window = std::chrono::seconds(10);
    const double seconds = std::chrono::duration<double>(window).count();
    double share = 0;
    for (auto _ : state) {
        sent = 0;
        const double cpu0 = processCpuSeconds();
        idle(window);
        share = (processCpuSeconds() - cpu0) / seconds;
    }
    state.counters["cpu_share_of_one_core_pct"] = share * 100.0;
    state.counters["frames_per_s"] = double(sent) / seconds;
    previewer.StopPreviewFrameForRemote();
    await(previewer.CleanupCameraAsync());
    if (!frames) {
        shareWithoutFrames = share;
        return;
    }
    if (shareWithoutFrames < 0)
        return;
    const double over = (share - shareWithoutFrames) * 100.0;
    std::printf("frames for the phone at %.1f/s: %.1f%% of one core vs %.1f%% for the preview "
                "alone\n",
                double(sent) / seconds, share * 100.0, shareWithoutFrames * 100.0);
    goals.value("frames for the phone at 5/s, CPU over the preview alone", 1, over, 10, true,
                "% of one core");
}
BENCHMARK(BM_CpuShareAt5Fps)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("PIVORA_CAMERA", "test");
    qputenv("PIVORA_TEST_CAMERA_FORMATS", "1280x720@30/1:YUY2");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closeCamera();
    goals.print();
    return 0;
}
