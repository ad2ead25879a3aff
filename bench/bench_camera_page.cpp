// The camera page as a phone uses it: the page with the test camera here, the phone (the script
// phone, in its own process) asking 480-wide frames. Reports this process's CPU with a phone
// served over the page previewing alone, then, over a loopback link capped at 80000 bytes a
// second, the frames sent per second and each frame's age on arrival, from the grab to the
// phone's last byte of it (joined by a hash of the frame's bytes; both processes share the
// monotonic clock), per minute.
//   bench_camera_page [--minutes N]
#include "BenchSupport.h"
#include "CameraPageBench.h"
#include "imaging/PreviewImageData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <vector>

using namespace pivora;
using namespace pivora::bench;
using namespace std::chrono_literals;

namespace {

// CPU share of one core while the event loop sleeps in exec() for `duration`.
double cpuShare(std::chrono::milliseconds duration) {
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(duration);
    return (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

const QRegularExpression kTrace(QStringLiteral("frame (grabbed|arrived) ([0-9a-f]+) ([0-9]+)"));
qint64 lastFrameBytes = 0;

struct Ages {
    QMutex mutex;
    std::map<QString, qint64> grabbed;
    std::vector<double> ms;
    void take(const QString& line) {
        const auto m = kTrace.match(line);
        if (!m.hasMatch())
            return;
        QMutexLocker lock(&mutex);
        const qint64 at = m.captured(3).toLongLong();
        const auto size = QRegularExpression(QStringLiteral(" size ([0-9]+)")).match(line);
        if (size.hasMatch())
            lastFrameBytes = size.captured(1).toLongLong();
        if (m.captured(1) == QLatin1String("grabbed")) {
            grabbed[m.captured(2)] = at;
            return;
        }
        const auto it = grabbed.find(m.captured(2));
        if (it != grabbed.end()) {
            ms.push_back(double(at - it->second) / 1e6);
            grabbed.erase(it);
        }
    }
    std::vector<double> takeAll() {
        QMutexLocker lock(&mutex);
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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int minutes = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--minutes")
            minutes = std::max(1, atoi(argv[i + 1]));
    }
    QTemporaryDir dir;
    useLoopbackAndTestCamera(dir);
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
    runFor(1s);
    const double alone = cpuShare(10s);
    double served = 0;
    {
        Phone phone(measured);
        runFor(3s);
        measured.takeAll();
        served = cpuShare(20s);
        const auto uncapped = measured.takeAll();
        std::printf("camera page, phone asking 480 wide: CPU %.1f%% of one core over the preview"
                    " alone (%.1f%% vs %.1f%%); goal < 10%%: %s\n",
                    (served - alone) * 100, served * 100, alone * 100,
                    verdict((served - alone) * 100 < 10));
        std::printf("uncapped: %.2f frames/s, age on arrival median %.1f ms\n",
                    double(uncapped.size()) / 20.0, median(uncapped));
    }
    // The lost link reloads the page; the next link is capped from its start.
    qputenv("PIVORA_LOOPBACK_RATE", "80000");
    if (!waitForStatus(frame, started, 20s)) {
        std::printf("the reloaded page did not start its camera\n");
        return 1;
    }
    Phone phone(measured);
    runFor(3s);
    measured.takeAll();
    std::printf("capped at 80000 B/s:\n minute  frames/s  age median\n");
    std::vector<double> medians;
    for (int minute = 1; minute <= minutes; ++minute) {
        runFor(60s);
        const auto got = measured.takeAll();
        medians.push_back(median(got));
        std::printf(" %6d  %8.2f  %7.1f ms\n", minute, double(got.size()) / 60.0, medians.back());
        std::fflush(stdout);
    }
    // The floor is one frame's transfer at the cap: payload, header line and trailer.
    const double transferMs = (double(lastFrameBytes) + 80) / 80.0;
    const double last = medians.back(), first = medians.front();
    std::printf("median age %.1f ms; goal <= one frame's transfer (%.0f ms for %lld bytes) + 50 ms:"
                " %s\n",
                last, transferMs, qlonglong(lastFrameBytes), verdict(last <= transferMs + 50));
    std::printf("no growth: last minute %.1f ms vs first %.1f ms; goal within 10%%: %s\n", last,
                first, verdict(first > 0 && last <= first * 1.1));
    return 0;
}
