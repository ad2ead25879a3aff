// The camera-mode frame pipeline for the phone on the test camera at 1280x720: grab, scale to
// 480 wide, JPEG. Reports the cost of each step, and the process's CPU share while the real
// frame timer runs at 5 frames a second, against the preview alone.
#include "camera/MediaCapturePreviewer.h"
#include "imaging/PreviewImageData.h"
#include "platform/media/CaptureElement.h"
#include "platform/media/MediaCapture.h"
#include "platform/runtime/CoreDispatcher.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcorotask.h>
#include <sys/resource.h>

using namespace pivora;
using namespace pivora::platform;

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void spin(std::chrono::milliseconds duration) {
    QDeadlineTimer timer(duration);
    while (!timer.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(task);
}
void await(QCoro::Task<> task) {
    QCoro::waitFor(task);
}

// One running test camera for the step benchmarks; released before the application ends.
std::unique_ptr<MediaCapture> sharedCamera;

MediaCapture& camera() {
    if (!sharedCamera) {
        sharedCamera = MediaCapture::create();
        await(sharedCamera->InitializeAsync());
        await(sharedCamera->StartPreviewAsync());
        spin(std::chrono::milliseconds(300));
    }
    return *sharedCamera;
}

void BM_Grab(benchmark::State& state) {
    MediaCapture& c = camera();
    const double cpu0 = processCpuSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            await(c.GetPreviewFrameAsync(BitmapPixelFormat::Rgba8, 1280, 720)));
    state.counters["process_cpu_ms"] =
        benchmark::Counter((processCpuSeconds() - cpu0) * 1e3 / double(state.iterations()));
}
BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScaleAndJpeg(benchmark::State& state) {
    const SoftwareBitmap frame =
        await(camera().GetPreviewFrameAsync(BitmapPixelFormat::Rgba8, 1280, 720));
    const double cpu0 = processCpuSeconds();
    qint64 bytes = 0;
    for (auto _ : state)
        bytes += await(PreviewImageData::ResizeImage(frame, 480, 270)).size();
    state.counters["process_cpu_ms"] =
        benchmark::Counter((processCpuSeconds() - cpu0) * 1e3 / double(state.iterations()));
    state.counters["jpeg_bytes"] = benchmark::Counter(double(bytes) / double(state.iterations()));
}
BENCHMARK(BM_ScaleAndJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrabScaleJpeg(benchmark::State& state) {
    MediaCapture& c = camera();
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        const SoftwareBitmap frame =
            await(c.GetPreviewFrameAsync(BitmapPixelFormat::Rgba8, 1280, 720));
        benchmark::DoNotOptimize(await(PreviewImageData::ResizeImage(frame, 480, 270)));
    }
    state.counters["process_cpu_ms"] =
        benchmark::Counter((processCpuSeconds() - cpu0) * 1e3 / double(state.iterations()));
}
BENCHMARK(BM_GrabScaleJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The previewer with its own camera, shown in a widget as on the camera page; over a fixed
// window, the process's CPU time divided by the wall time, with the phone's frames (arg 1) or
// without (arg 0). The difference is what the frames cost.
void BM_CpuShareAt5Fps(benchmark::State& state) {
    const bool frames = state.range(0) == 1;
    // Only this benchmark's camera may run meanwhile.
    if (sharedCamera)
        sharedCamera->Close();
    sharedCamera.reset();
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
    spin(std::chrono::milliseconds(500));
    if (frames)
        previewer.StartPreviewFrameForRemote();
    const auto window = std::chrono::seconds(5);
    const double seconds = std::chrono::duration<double>(window).count();
    double share = 0;
    for (auto _ : state) {
        sent = 0;
        const double cpu0 = processCpuSeconds();
        spin(window);
        share = (processCpuSeconds() - cpu0) / seconds;
    }
    state.counters["cpu_share_of_one_core_pct"] = share * 100.0;
    state.counters["frames_per_s"] = double(sent) / seconds;
    previewer.StopPreviewFrameForRemote();
    await(previewer.CleanupCameraAsync());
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
    if (sharedCamera)
        sharedCamera->Close();
    sharedCamera.reset();
    return 0;
}
