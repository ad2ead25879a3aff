// The camera-mode frame for the phone on the test camera: a frame timer tick's work (the grab,
// the scale from the camera's YUY2 to 480 wide, the JPEG), CPU per frame, against the same work
// written straight on libyuv and TurboJPEG on one thread, on frames of a live source as well,
// alternating frame by frame in the same run; the route through a full RGBA frame that ticks
// took before, as a figure of the project's own code; the frame's picture (PSNR) against that
// route's, and both against the exact frame made from the camera's picture before its chroma was
// subsampled; then the process's CPU share while the real frame timer runs at 5 frames a second,
// against the preview alone. Each goal is printed at the end with whether this run meets it.
#include "GoalReport.h"
#include "camera/MediaCapturePreviewer.h"
#include "imaging/PreviewImageData.h"
#include "platform/imaging/ImageOps.h"
#include "platform/media/CaptureElement.h"
#include "platform/media/MediaCapture.h"
#include "platform/runtime/CoreDispatcher.h"
#include "support/CameraPicture.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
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

// The camera's streaming threads (GStreamer names them element:pad) make frames whether or not
// anyone grabs them; their CPU is no part of a grab's. Found once the camera runs; each one's
// CPU clock is the kernel's per-thread clock id (what pthread_getcpuclockid makes).
std::vector<clockid_t> streamingClocks;

void findStreamingThreads() {
    streamingClocks.clear();
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().contains(':'))
            streamingClocks.push_back(clockid_t((~clockid_t(tid.toInt()) << 3) | 6));
    }
}

double streamingCpuSeconds() {
    double seconds = 0;
    for (const clockid_t clock : streamingClocks) {
        timespec ts{};
        if (clock_gettime(clock, &ts) == 0)
            seconds += double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
    return seconds;
}

// CPU milliseconds this process spent on `work`, the camera's streaming threads left out.
template <typename F> double cpuMs(F&& work) {
    const double s0 = streamingCpuSeconds();
    const double p0 = processCpuSeconds();
    work();
    const double p1 = processCpuSeconds();
    const double s1 = streamingCpuSeconds();
    return ((p1 - p0) - (s1 - s0)) * 1e3;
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

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bench::GoalReport goals;

// The baseline and the subject in turn, each timed by `measure`; the benchmark's own time is
// the subject's.
template <typename M, typename B, typename S>
void alternate(benchmark::State& state, const std::string& what, double limit, M&& measure,
               B&& baseline, S&& subject) {
    std::vector<double> base, own;
    bool baseFirst = true;
    for (auto _ : state) {
        double b = 0, s = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool runBase = (turn == 0) == baseFirst;
            (runBase ? b : s) = runBase ? measure(baseline) : measure(subject);
        }
        baseFirst = !baseFirst;
        base.push_back(b);
        own.push_back(s);
        state.SetIterationTime(s / 1e3);
    }
    state.counters["base_ms"] = median(base);
    goals.ratio(what, long(state.iterations()), median(own), median(base), limit);
}

// The test camera at one size, running, with no widget: the grab's work alone is measured.
std::unique_ptr<MediaCapture> shared;
int sharedHeight = 0;

MediaCapture& camera(int width, int height) {
    if (!shared || sharedHeight != height) {
        if (shared)
            shared->Close();
        qputenv("PIVORA_TEST_CAMERA_FORMATS",
                QStringLiteral("%1x%2@30/1:YUY2").arg(width).arg(height).toLatin1());
        shared = MediaCapture::create();
        await(shared->InitializeAsync());
        await(shared->StartPreviewAsync());
        sharedHeight = height;
        idle(std::chrono::milliseconds(300));
        findStreamingThreads();
    }
    return *shared;
}

void closeCamera() {
    if (shared)
        shared->Close();
    shared.reset();
}

// The test camera's picture as the camera gives it, live, for the baseline: like the grab, it
// works on a frame the camera has just made, not one already in this thread's caches.
class LiveYuy2 {
public:
    LiveYuy2(int width, int height) {
        const QString description =
            QStringLiteral("videotestsrc is-live=true pattern=smpte ! "
                           "video/x-raw,format=YUY2,width=%1,height=%2,framerate=30/1 ! "
                           "appsink name=out sync=false max-buffers=1 drop=true")
                .arg(width)
                .arg(height);
        pipeline_ = gst_parse_launch(description.toUtf8().constData(), nullptr);
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        latest_ = gst_app_sink_pull_sample(GST_APP_SINK(sink_));
    }
    ~LiveYuy2() {
        gst_sample_unref(latest_);
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }
    // The newest frame, mapped for `use(info, data)`.
    template <typename F> void withLatest(F&& use) {
        if (GstSample* newer = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0)) {
            gst_sample_unref(latest_);
            latest_ = newer;
        }
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(latest_));
        GstMapInfo map;
        gst_buffer_map(gst_sample_get_buffer(latest_), &map, GST_MAP_READ);
        use(info, map.data);
        gst_buffer_unmap(gst_sample_get_buffer(latest_), &map);
    }

private:
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
    GstSample* latest_ = nullptr;
};

// The baseline: libyuv from YUY2 to I420 and scaled with its box filter, the camera's limited
// range BT.709 (the test camera's, from 720 lines) made JPEG's full-range BT.601 through RGB at
// the small size, TurboJPEG from the planes.
QByteArray libraryFrame(const GstVideoInfo& info, const uint8_t* yuy2, int w, int h, bool colours) {
    const int W = int(GST_VIDEO_INFO_WIDTH(&info));
    const int H = int(GST_VIDEO_INFO_HEIGHT(&info));
    const int cW = (W + 1) / 2, cH = (H + 1) / 2, cw = (w + 1) / 2, ch = (h + 1) / 2;
    thread_local std::vector<uint8_t> full, small, argb, jfif;
    full.resize(size_t(W) * H + 2 * size_t(cW) * cH);
    small.resize(size_t(w) * h + 2 * size_t(cw) * ch);
    uint8_t *Y = full.data(), *U = Y + size_t(W) * H, *V = U + size_t(cW) * cH;
    uint8_t *y = small.data(), *u = y + size_t(w) * h, *v = u + size_t(cw) * ch;
    libyuv::YUY2ToI420(yuy2, int(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)), Y, W, U, cW, V, cW, W, H);
    libyuv::I420Scale(Y, W, U, cW, V, cW, W, H, y, w, u, cw, v, cw, w, h, libyuv::kFilterBox);
    if (colours) {
        argb.resize(size_t(w) * 4 * h);
        jfif.resize(small.size());
        uint8_t *jy = jfif.data(), *ju = jy + size_t(w) * h, *jv = ju + size_t(cw) * ch;
        libyuv::I420ToARGBMatrix(y, w, u, cw, v, cw, argb.data(), w * 4, &libyuv::kYuvH709Constants,
                                 w, h);
        libyuv::ARGBToJ420(argb.data(), w * 4, jy, w, ju, cw, jv, cw, w, h);
        y = jy, u = ju, v = jv;
    }
    thread_local tjhandle tj = tjInitCompress();
    const unsigned char* planes[3] = {y, u, v};
    const int strides[3] = {w, cw, cw};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompressFromYUVPlanes(tj, planes, w, strides, h, TJSAMP_420, &out, &size, 35, 0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    return bytes;
}

// What a frame timer tick does: the grab, then the frame for the phone.
QByteArray tickFrame(MediaCapture& c, int W, int H, int w, int h) {
    const VideoFrame frame =
        await(c.GetPreviewFrameAsync(VideoFrame(BitmapPixelFormat::Rgba8, W, H)));
    return await(MediaCapturePreviewer::EncodeFrameForPhone(frame, quint32(w), quint32(h)));
}

QImage decoded(const QByteArray& jpeg) {
    thread_local tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.constData());
    if (tjDecompressHeader3(tj, bytes, jpeg.size(), &w, &h, &subsampling, &colourspace) != 0)
        return {};
    QImage image(w, h, QImage::Format_RGB32);
    tjDecompress2(tj, bytes, jpeg.size(), image.bits(), w, int(image.bytesPerLine()), h, TJPF_BGRX,
                  0);
    return image;
}

// The route through RGB that frames took before: the picture as GStreamer converts it for the
// preview and photos, scaled as the imaging layer scales, to JPEG's YUV as its encoder does.
I420Image viaRgb(const VideoFrame& frame, int w, int h) {
    const QImage shown = frame.softwareBitmap().image().convertToFormat(QImage::Format_RGB32);
    const QImage small = imageops::scaled(shown, w, h, BitmapInterpolationMode::Fant);
    I420Image yuv(w, h);
    libyuv::ARGBToJ420(small.constBits(), int(small.bytesPerLine()), yuv.y(), yuv.width(), yuv.u(),
                       yuv.chromaWidth(), yuv.v(), yuv.chromaWidth(), w, h);
    return yuv;
}

// A tick's CPU against the libraries' own, per frame, at the camera's size to 480 wide.
void BM_FrameForPhone(benchmark::State& state) {
    const int H = int(state.range(0));
    const int W = H * 16 / 9;
    const int h = 270;
    const int w = 480;
    MediaCapture& c = camera(W, H);
    LiveYuy2 live(W, H);
    findStreamingThreads(); // the baseline's camera as well
    const auto baseline = [&](bool colours) {
        live.withLatest([&](const GstVideoInfo& info, const uint8_t* yuy2) {
            benchmark::DoNotOptimize(libraryFrame(info, yuy2, w, h, colours).constData());
        });
    };
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    alternate(
        state, "frame for the phone " + size + " -> 480x270, CPU per frame", 1.3,
        [](auto& work) { return cpuMs(work); }, [&] { baseline(true); },
        [&] { benchmark::DoNotOptimize(tickFrame(c, W, H, w, h).constData()); });

    // For reference: the baseline without the colour step, and the route through a full RGBA
    // frame that ticks took before (a project-code figure, not a goal).
    std::vector<double> bare, rgba;
    for (int i = 0; i < 30; ++i) {
        bare.push_back(cpuMs([&] { baseline(false); }));
        rgba.push_back(cpuMs([&] {
            const SoftwareBitmap grabbed =
                await(c.GetPreviewFrameAsync(BitmapPixelFormat::Rgba8, W, H));
            benchmark::DoNotOptimize(await(PreviewImageData::ResizeImage(grabbed, w, h)));
        }));
    }
    state.counters["bare_base_ms"] = median(bare);
    state.counters["rgba_route_ms"] = median(rgba);

    // The picture: the same code on the test camera's first picture (a source that is not live
    // starts with the same one each time), against the route through RGB it replaced and the
    // exact frame made from that picture before its chroma was subsampled.
    const auto camera = test::firstPicture("YUY2", W, H);
    const auto unsubsampled = test::firstPicture("AYUV", W, H);
    const VideoFrame first =
        VideoFrame::holding(VideoFrame(BitmapPixelFormat::Rgba8, W, H), camera);
    const QImage exact = test::rgbOf(test::exactFrame(unsubsampled.get(), w, h));
    const QImage own = test::rgbOf(first.scaledYuv(w, h));
    const QImage route = test::rgbOf(viaRgb(first, w, h));
    goals.value("frame for the phone " + size + ", before JPEG: PSNR against the route through RGB",
                long(state.iterations()), test::psnr(own, route), 40, false, "dB");
    const std::string against = "frame for the phone " + size + ", against the exact frame: ";
    goals.figure(against + "this one's", long(state.iterations()), test::psnr(own, exact), "dB");
    goals.figure(against + "the route through RGB's", long(state.iterations()),
                 test::psnr(route, exact), "dB");
    const QByteArray now = await(MediaCapturePreviewer::EncodeFrameForPhone(first, w, h));
    const QByteArray before =
        await(PreviewImageData::ResizeImage(first.softwareBitmap(), quint32(w), quint32(h)));
    state.counters["jpeg_exact_db"] = test::psnr(decoded(now), exact);
    state.counters["rgb_route_jpeg_exact_db"] = test::psnr(decoded(before), exact);
}
BENCHMARK(BM_FrameForPhone)
    ->Arg(720)
    ->Arg(1080)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// The previewer with its own camera, shown in a widget as on the camera page. Over a fixed
// window in which the event loop sleeps in exec() between its events, the process's CPU time
// divided by the wall time, with the phone's frames (arg 1) or without (arg 0). The difference
// is what the frames cost.
double shareWithoutFrames = -1;

void BM_CpuShareAt5Fps(benchmark::State& state) {
    const bool frames = state.range(0) == 1;
    closeCamera(); // only this benchmark's camera may run meanwhile
    qputenv("PIVORA_TEST_CAMERA_FORMATS", "1280x720@30/1:YUY2");
    CaptureElement element;
    element.resize(564, 317);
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("load average %.1f\n", load[0]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closeCamera();
    goals.print();
    return 0;
}
