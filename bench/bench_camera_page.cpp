// The camera page as a phone uses it: the page with the test camera here, the phone (the script
// phone, in its own process) asking 480-wide frames.
//
// CPU and memory: this process previewing alone, then serving the phone, each against a bare
// gst-launch-1.0 pipeline run at the same time: the same test camera and microphone, the same
// preview scaled into a window of the page's preview size, and (with the phone) the same 5/s
// branch scaled to 480 x 270 and encoded as JPEG. Both run in windows on an X server (Xvfb is
// started when DISPLAY is unset and it is installed; else the page is offscreen and the bare
// preview ends in a fakesink). Windows of 10 s, repeated; medians.
//
// Then, over a loopback link capped at 80000 bytes a second, the frames sent per second and each
// frame's age on arrival, from the grab to the phone's last byte of it (joined by a hash of the
// frame's bytes; both processes share the monotonic clock), per minute.
//   bench_camera_page [--minutes N] [--rounds N] [--threads]
#include "BenchSupport.h"
#include "CameraPageBench.h"
#include "platform/media/CaptureElement.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace pivora;
using namespace pivora::bench;
using namespace std::chrono_literals;

namespace {

const QRegularExpression kTrace(QStringLiteral("frame (grabbed|arrived) ([0-9a-f]+) ([0-9]+)"));
const QRegularExpression kSize(QStringLiteral(" size ([0-9]+)"));

// Frames joined across the two processes: each one's age on arrival, and its bytes.
struct Ages {
    struct Grab {
        qint64 at = 0;
        qint64 bytes = 0;
    };
    QMutex mutex;
    std::map<QString, Grab> grabbed;
    std::vector<double> ms;
    std::vector<double> bytes;
    void take(const QString& line) {
        const auto m = kTrace.match(line);
        if (!m.hasMatch())
            return;
        QMutexLocker lock(&mutex);
        const qint64 at = m.captured(3).toLongLong();
        if (m.captured(1) == QLatin1String("grabbed")) {
            grabbed[m.captured(2)] = {at, kSize.match(line).captured(1).toLongLong()};
            return;
        }
        const auto it = grabbed.find(m.captured(2));
        if (it != grabbed.end()) {
            ms.push_back(double(at - it->second.at) / 1e6);
            bytes.push_back(double(it->second.bytes));
            grabbed.erase(it);
        }
    }
    std::vector<double> takeAll() { return takeAll(nullptr); }
    // The ages, and with `sizes` the frames' bytes in the same order.
    std::vector<double> takeAll(std::vector<double>* sizes) {
        QMutexLocker lock(&mutex);
        if (sizes)
            *sizes = std::move(bytes);
        bytes = {};
        return std::exchange(ms, {});
    }
};

Ages* ages = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (ages && context.category && QByteArray(context.category) == "pivora.frames")
        ages->take(text);
    else if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// The script phone as camera mode's remote, printing each frame's arrival.
class Phone {
public:
    explicit Phone(Ages& ages) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this, &ages] {
            out += process.readAllStandardOutput();
            qsizetype end;
            while ((end = out.indexOf('\n')) >= 0) {
                ages.take(QString::fromUtf8(out.left(end)));
                out.remove(0, end + 1);
            }
        });
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(PIVORA_SOURCE_DIR "/scripts/script-phone"), "--remote-of",
                       "cam", "--width", "480", "--trace"});
        process.waitForStarted();
    }
    ~Phone() {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
    }
    QProcess process;
    QByteArray out;
};

// A process of our own that ends with us.
class Child {
public:
    Child(const QString& program, const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        process.waitForStarted();
    }
    ~Child() {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
    }
    bool running() const { return process.state() == QProcess::Running; }
    qint64 pid() const { return process.processId(); }
    QProcess process;
};

// A private X server for the run, so that the page and the bare pipeline both draw into windows.
std::unique_ptr<Child> startXvfb() {
    if (!qEnvironmentVariableIsEmpty("DISPLAY") ||
        QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return nullptr;
    const QString display = QStringLiteral(":%1").arg(90 + getpid() % 900);
    auto server = std::make_unique<Child>(
        QStringLiteral("Xvfb"),
        QStringList{display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + display.mid(1);
    QElapsedTimer wait;
    wait.start();
    while (server->running() && !QFile::exists(socket) && wait.elapsed() < 5000)
        usleep(20000);
    if (!server->running() || !QFile::exists(socket))
        return nullptr;
    qputenv("DISPLAY", display.toLocal8Bit());
    return server;
}

// Seconds of CPU used so far by process `pid`.
double cpuSecondsOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // The fields after the command's closing parenthesis: state is the first, utime the 12th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The bare pipeline: the test camera and microphone as the app opens them, the preview scaled
// into a window of `preview` size, and with `jpeg` a 5/s branch scaled to 480 x 270 and encoded.
QStringList barePipeline(QSize preview, bool window, bool jpeg) {
    QString text =
        QStringLiteral(
            "videotestsrc is-live=true pattern=smpte ! "
            "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1 ! tee name=t "
            "t. ! queue leaky=downstream max-size-buffers=2 max-size-bytes=0 max-size-time=0 ! "
            "videoconvertscale ! video/x-raw,format=BGRx,width=%1,height=%2 ! %3 sync=false "
            "audiotestsrc is-live=true volume=0.1 ! "
            "audio/x-raw,rate=48000,channels=2,format=S16LE,layout=interleaved ! "
            "queue leaky=downstream ! fakesink sync=false ")
            .arg(preview.width())
            .arg(preview.height())
            .arg(window ? QStringLiteral("ximagesink") : QStringLiteral("fakesink"));
    if (jpeg)
        text += QStringLiteral(
            "t. ! queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! "
            "videorate drop-only=true max-rate=5 ! videoconvertscale ! "
            "video/x-raw,format=I420,width=480,height=270 ! jpegenc quality=35 ! "
            "fakesink sync=false");
    return QStringList{QStringLiteral("-q")} + text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

struct Window {
    double ownShare = 0;
    double bareShare = 0;
    double ownRssMb = 0;
    double bareRssMb = 0;
};

// CPU ticks of each thread of process `pid`, by name and id.
std::map<QString, double> threadTicks(qint64 pid) {
    std::map<QString, double> out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || fields.size() < 13)
            continue;
        const QString name = QString::fromUtf8(text.mid(open + 1, close - open - 1));
        out[name + QLatin1Char(' ') + tid] = fields[11].toDouble() + fields[12].toDouble();
    }
    return out;
}

// With --threads, where each process's CPU went, thread by thread.
bool perThread = false;

void printThreads(const char* who, const std::map<QString, double>& before,
                  const std::map<QString, double>& after, double seconds) {
    if (!perThread)
        return;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& [thread, ticks] : after) {
        const auto was = before.find(thread);
        const double used = ticks - (was == before.end() ? 0 : was->second);
        if (used > 0)
            std::printf("    %s %s: %.1f%%\n", who, qPrintable(thread),
                        used / tick / seconds * 100);
    }
}

// This process and the bare pipeline over the same 10 s, both after a second to settle.
Window measureAgainst(Child& bare) {
    idleFor(1s);
    Window w;
    const auto ownThreads = threadTicks(getpid());
    const auto bareThreads = threadTicks(bare.pid());
    const double own0 = cpuSeconds();
    const double bare0 = cpuSecondsOf(bare.pid());
    QElapsedTimer wall;
    wall.start();
    idleFor(10s);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    w.ownShare = (cpuSeconds() - own0) / seconds;
    w.bareShare = (cpuSecondsOf(bare.pid()) - bare0) / seconds;
    printThreads("this process", ownThreads, threadTicks(getpid()), seconds);
    printThreads("bare pipeline", bareThreads, threadTicks(bare.pid()), seconds);
    w.ownRssMb = double(sampleOf(getpid()).rssKb) / 1024.0;
    w.bareRssMb = double(sampleOf(bare.pid()).rssKb) / 1024.0;
    return w;
}

double loadAverage() {
    double load[1] = {0};
    getloadavg(load, 1);
    return load[0];
}

// Rounds of this process against a fresh bare pipeline each; prints each and the medians.
void compare(const char* what, int rounds, QSize preview, bool window, bool jpeg,
             std::vector<std::string>& goals) {
    std::vector<double> own, bare, ratio, ownRss, bareRss;
    for (int round = 0; round < rounds; ++round) {
        Child pipeline(QStringLiteral("gst-launch-1.0"), barePipeline(preview, window, jpeg));
        const Window w = measureAgainst(pipeline);
        if (!pipeline.running()) {
            std::printf("%s: the bare pipeline did not run\n", what);
            return;
        }
        own.push_back(w.ownShare * 100);
        bare.push_back(w.bareShare * 100);
        ratio.push_back(w.bareShare > 0 ? w.ownShare / w.bareShare : 0);
        ownRss.push_back(w.ownRssMb);
        bareRss.push_back(w.bareRssMb);
        std::printf("  %s, round %d: %.1f%% vs %.1f%% of one core = %.2fx; RSS %.1f vs %.1f MB"
                    " (load %.1f)\n",
                    what, round + 1, own.back(), bare.back(), ratio.back(), ownRss.back(),
                    bareRss.back(), loadAverage());
        std::fflush(stdout);
    }
    const double r = median(ratio);
    char line[320];
    std::snprintf(line, sizeof line,
                  "%s: %.1f%% vs %.1f%% of one core for the bare pipeline = %.2fx (medians of %d);"
                  " RSS %.1f vs %.1f MB; goal <= 1.2x: %s",
                  what, median(own), median(bare), r, rounds, median(ownRss), median(bareRss),
                  verdict(r <= 1.2));
    goals.emplace_back(line);
}

} // namespace

int main(int argc, char** argv) {
    int minutes = 5;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--minutes")
            minutes = std::max(0, atoi(argv[i + 1]));
        if (QByteArray(argv[i]) == "--rounds")
            rounds = std::max(1, atoi(argv[i + 1]));
    }
    for (int i = 1; i < argc; ++i)
        perThread = perThread || QByteArray(argv[i]) == "--threads";
    const auto xvfb = startXvfb();
    const bool window = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!window && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    useLoopbackAndTestCamera(dir);
    qputenv("PIVORA_TEST_CAMERA_FORMATS", "1280x720@30/1:YUY2");
    qputenv("QT_LOGGING_RULES", "pivora.frames.debug=true");
    Ages measured;
    ages = &measured;
    qInstallMessageHandler(handler);
    QApplication app(argc, argv);

    platform::Frame* const frame = showCameraPage();
    const QString& started = kCameraStarted;
    if (!waitForStatus(frame, started, 20s)) {
        std::printf("the camera did not start: %s\n", qPrintable(status(frame)));
        return 1;
    }
    idleFor(1s);
    auto* control = frame->Content()->findChild<platform::CaptureElement*>("PreviewControl");
    const QSize area = control ? control->size() : QSize(564, 317);
    const QSize preview = QSize(1280, 720).scaled(area, Qt::KeepAspectRatio);
    std::printf("%s; preview %dx%d in %dx%d; load %.1f\n",
                window ? "windows on an X server" : "offscreen, bare preview into a fakesink",
                preview.width(), preview.height(), area.width(), area.height(), loadAverage());

    std::vector<std::string> goals;
    compare("preview alone", rounds, preview, window, false, goals);
    {
        Phone phone(measured);
        idleFor(3s);
        measured.takeAll();
        QElapsedTimer served;
        served.start();
        compare("with a phone at 480 wide", rounds, preview, window, true, goals);
        const auto uncapped = measured.takeAll();
        std::printf("uncapped: %.2f frames/s, age on arrival median %.1f ms\n",
                    double(uncapped.size()) / (double(served.elapsed()) / 1000.0),
                    median(uncapped));
    }
    std::printf("\n");
    for (const auto& line : goals)
        std::printf("%s\n", line.c_str());
    if (minutes == 0)
        return 0;

    // The lost link reloads the page; the next link is capped from its start.
    qputenv("PIVORA_LOOPBACK_RATE", "80000");
    if (!waitForStatus(frame, started, 20s)) {
        std::printf("the reloaded page did not start its camera\n");
        return 1;
    }
    Phone phone(measured);
    idleFor(3s);
    measured.takeAll();
    // A frame's transfer at the cap is the floor of its age: payload, header line and trailer.
    const auto transferMs = [](double bytes) {
        return (bytes + 80) / 80.0;
    };
    std::printf("capped at 80000 B/s:\n minute  frames/s  age median  transfer median  over it\n");
    std::vector<double> medians, overs, transfers;
    for (int minute = 1; minute <= minutes; ++minute) {
        idleFor(60s);
        std::vector<double> sizes;
        const auto got = measured.takeAll(&sizes);
        std::vector<double> transfer, over;
        for (size_t i = 0; i < got.size(); ++i) {
            transfer.push_back(transferMs(sizes[i]));
            over.push_back(got[i] - transfer.back());
        }
        medians.push_back(median(got));
        transfers.push_back(median(transfer));
        overs.push_back(median(over));
        std::printf(" %6d  %8.2f  %7.1f ms  %12.1f ms  %5.1f ms\n", minute,
                    double(got.size()) / 60.0, medians.back(), transfers.back(), overs.back());
        std::fflush(stdout);
    }
    const double last = medians.back(), first = medians.front();
    std::printf("median age %.1f ms, %.1f ms over each frame's own transfer (median %.1f ms);"
                " goal <= one frame's transfer + 10 ms: %s\n",
                last, overs.back(), transfers.back(), verdict(overs.back() <= 10));
    std::printf("no growth: last minute %.1f ms vs first %.1f ms; goal within 10%%: %s\n", last,
                first, verdict(first > 0 && last <= first * 1.1));
    return 0;
}
