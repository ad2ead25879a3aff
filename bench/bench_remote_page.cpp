// The remote page as a user runs it: a phone (the script phone, in its own process) streams
// 1024-wide frames at 5 a second over the loopback link. Measures this process's CPU over the
// same page idle, the longest the UI thread spends on one event while frames arrive, and the
// time from process start to the remote page shown against a bare Qt window.
#include "BenchSupport.h"
#include "app/MainPage.h"
#include "platform/ui/Frame.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace pivora;
using namespace pivora::bench;
using namespace std::chrono_literals;

namespace {

// Times every event the UI thread delivers at the outermost level.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    // A call entered at depth 0 is timed; events sent from inside a handler, or delivered by an
    // event loop nested in it, raise depth_ and count towards the outer event's time. Both paths
    // lower depth_ again after the handler, and the time is read before push_back runs, so growing
    // the vector is not measured.
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        if (recording)
            busyNs.push_back(timer.nsecsElapsed());
        return handled;
    }
    bool recording = false;
    std::vector<qint64> busyNs;

private:
    int depth_ = 0;
};

// Fractions of one core's time: 0.05 is 5%. The process figure can pass 1 when several threads are
// busy at once.
struct Share {
    double process; // of one core
    double uiThread;
};

// CPU shares of one core while the event loop sleeps in exec() for `duration`.
Share cpuShare(std::chrono::milliseconds duration) {
    const double cpu0 = cpuSeconds();
    // RUSAGE_THREAD counts the calling thread, so cpuShare has to be called on the UI thread for
    // uiThread to be right.
    const double ui0 = cpuSeconds(RUSAGE_THREAD);
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(duration, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    // The loop may end later than asked, so the shares are taken over the measured wall time: 0.5
    // s of CPU in 10 s gives 0.05.
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    return {(cpuSeconds() - cpu0) / seconds, (cpuSeconds(RUSAGE_THREAD) - ui0) / seconds};
}

// Milliseconds from starting `program` to `marker` in its output.
double timeToMarker(const QString& program, const QStringList& args, const QByteArray& marker,
                    const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    QByteArray output;
    double ms = -1;
    // The 10 s limit is for each wait, not for the whole start. Output is gathered across reads so
    // that a marker split between two is still found. If the program falls silent or exits without
    // the marker, the result stays -1.
    while (process.waitForReadyRead(10000)) {
        output += process.readAll();
        if (output.contains(marker)) {
            ms = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.kill();
    process.waitForFinished();
    return ms;
}

int bareWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("bare")));
    window.show();
    // The zero timer fires once the event loop runs, after show(). When the parent reads stdout
    // through a pipe, the text would sit in stdio's buffer without the flush and the marker would
    // not arrive.
    QTimer::singleShot(0, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--bare-window")
        return bareWindow(argc, argv);
    // Set before a QApplication exists, as Qt picks its platform in the constructor; the child
    // programs inherit the choice.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("PIVORA_LINK", "loopback");
    qputenv("PIVORA_LOOPBACK_DIR", runtime.filePath("loopback").toLocal8Bit());
    TimedApplication app(argc, argv);

    // Start-up first, while nothing else runs.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", "pivora.app.debug=true");
    std::vector<double> appMs, bareMs;
    // App and bare window take turns, so a drift in load touches both medians, and each round gets
    // a fresh runtime directory.
    for (int i = 0; i < 5; ++i) {
        QTemporaryDir own;
        environment.insert("XDG_RUNTIME_DIR", own.path());
        appMs.push_back(timeToMarker(PIVORA_APP_BINARY, {}, "launched;", environment));
        bareMs.push_back(timeToMarker(QCoreApplication::applicationFilePath(), {"--bare-window"},
                                      "shown", environment));
    }
    // A failed start counts as -1, so the check below also asks for a non-negative median;
    // otherwise -1 ms would pass as under 300.
    const double startMs = median(appMs);
    std::printf("start-up to the remote page shown: %.0f ms (bare Qt window %.0f ms), median of 5;"
                " goal < 300 ms: %s\n",
                startMs, median(bareMs), verdict(startMs >= 0 && startMs < 300));

    platform::Window& window = platform::Window::Current();
    auto* frame = new platform::Frame();
    window.setContent(frame);
    window.Activate();
    frame->Navigate(platform::pageTypeOf<MainPage>());
    auto* page = qobject_cast<MainPage*>(frame->Content());

    const Share idle = cpuShare(10s);

    QProcess phone;
    phone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    phone.start(QStringLiteral("python3"),
                {QStringLiteral(PIVORA_SOURCE_DIR "/scripts/script-phone"), "--fps", "5"});
    if (!waitUntil([&] { return phone.readAllStandardOutput().contains("ready"); }, 60s)) {
        std::printf("the script phone did not start\n");
        return 1;
    }
    page->findChild<QAbstractButton*>("AppBarButtonConnect")->click();
    auto* list = page->findChild<platform::ListView*>("ListViewDevices");
    if (!waitUntil([&] { return list->model() && list->model()->rowCount() > 0; }, 10s)) {
        std::printf("the phone was not listed\n");
        return 1;
    }
    // DoubleTapped carries no row, so the row is made current first.
    list->setCurrentIndex(list->model()->index(0, 0));
    Q_EMIT list->DoubleTapped();
    if (!waitUntil([&] { return page->service()->IsConnected(); }, 10s)) {
        std::printf("no connection\n");
        return 1;
    }
    page->findChild<QRadioButton*>("RadioHigh")->click();
    cpuShare(2s); // the first 1024-wide frames arrive

    app.recording = true;
    const Share streaming = cpuShare(20s);
    app.recording = false;
    const int width = PreviewImageData::PreviewWidth;
    // Once sorted, the last entry is the longest event and the one at size * 99 / 100 the 99th
    // percentile: with 1000 events that is index 990. The index stays below the size for any
    // non-empty list.
    std::sort(app.busyNs.begin(), app.busyNs.end());
    const double longestMs = app.busyNs.empty() ? 0 : double(app.busyNs.back()) / 1e6;
    const double p99Ms =
        app.busyNs.empty() ? 0 : double(app.busyNs[app.busyNs.size() * 99 / 100]) / 1e6;
    // Percentage points of one core: 0.11 while streaming against 0.02 idle gives 9, which meets
    // the goal.
    const double over = (streaming.process - idle.process) * 100;
    std::printf("frames %d wide at 5/s: CPU %.1f%% of one core over idle (%.1f%% vs %.1f%%), of"
                " which the UI thread %.1f%% and the imaging pools the rest; goal < 10%%: %s\n",
                width, over, streaming.process * 100, idle.process * 100,
                (streaming.uiThread - idle.uiThread) * 100, verdict(over < 10));
    std::printf("UI thread, longest single event while streaming: %.1f ms (99th percentile %.2f ms,"
                " %zu events); goal < 16 ms: %s\n",
                longestMs, p99Ms, app.busyNs.size(), verdict(longestMs < 16));
    phone.terminate();
    phone.waitForFinished();
    // The frame goes while app is still alive; a widget must not outlive its QApplication.
    delete frame;
    return 0;
}
