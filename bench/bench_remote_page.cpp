// The remote page as a user runs it: a phone (the script phone, in its own process) streams
// 1024-wide frames at 5 a second over the loopback link. Measures this process's CPU and memory
// against a bare viewer (this program re-run with --bare-viewer: the same frames read from the
// same phone, decoded by Qt into a QLabel), the longest the UI thread spends on one event while
// frames arrive, and the time from process start to the window's first frame drawn against a
// bare Qt window's (a program of its own that links Qt Widgets alone; both say so from the same
// event filter).
#include "BenchSupport.h"
#include "LibraryCodecs.h"
#include "app/MainPage.h"
#include "platform/ui/Frame.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocalSocket>
#include <QMainWindow>
#include <QPixmap>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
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

// The event loop sleeps for `duration` in a loop of its own: ending the application's with
// quit() would close every window, and a closed window draws nothing.
void loopFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU shares of one core while the event loop sleeps for `duration`.
Share cpuShare(std::chrono::milliseconds duration) {
    const double cpu0 = cpuSeconds();
    const double ui0 = cpuSeconds(RUSAGE_THREAD);
    QElapsedTimer wall;
    wall.start();
    loopFor(duration);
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

// The libraries `program` names as its own dependencies (the loader finds the rest through
// them), as LD_PRELOAD takes them; empty when readelf cannot tell.
QString ownLibraries(const QString& program) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
    readelf.waitForFinished();
    QStringList names;
    for (const QByteArray& line : readelf.readAllStandardOutput().split('\n')) {
        const qsizetype from = line.indexOf("Shared library: [");
        if (from < 0 || line.contains("ld-linux"))
            continue;
        names << QString::fromLatin1(line.mid(from + 17, line.indexOf(']', from) - from - 17));
    }
    return names.join(QLatin1Char(':'));
}

// Counts the paint events of one widget: a frame that is never drawn costs less.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

qint64 rssKb() {
    return sampleOf(QCoreApplication::applicationPid()).rssKb;
}

// The baseline viewer: connects to the phone's socket, asks 1024-wide frames, and shows each in a
// QLabel as Qt decodes it, the label as large as the frame. Prints its CPU share of one core, its
// memory and the frames it drew while streaming. With a box ("WxH", the page's preview in device
// pixels) it is the chain's floor instead: each frame goes through the page's steps written
// directly on the libraries (decode, the crossed scaling and back, the encode at 35, the decode
// for the box) and the label shows what they make.
int bareViewer(int argc, char** argv) {
    QApplication app(argc, argv);
    std::optional<LibraryChain> chain;
    if (argc > 4) {
        const QList<QByteArray> box = QByteArray(argv[4]).split('x');
        chain.emplace();
        chain->box = QSize(box.value(0).toInt(), box.value(1).toInt());
    }
    const auto field = [](const QByteArray& line, const char* name) {
        const qsizetype at = line.indexOf(name);
        if (at < 0)
            return -1;
        const qsizetype from = at + qsizetype(std::strlen(name));
        return line.mid(from, line.indexOf('|', from) - from).toInt();
    };
    QLabel label;
    PaintCount painted(&label);
    label.show();
    loopFor(1s);
    const qint64 idleKb = rssKb();
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(argv[2]));
    if (!socket.waitForConnected(5000))
        return 1;
    socket.write("2008:::3047:::1001:::1024:::-100003:::4000:::\r\n");
    QByteArray buffer;
    int shown = 0;
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] {
        buffer += socket.readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n");
            if (end < 0)
                return;
            const QByteArray line = buffer.left(end);
            const qsizetype at = line.indexOf("DataLength@");
            if (!line.startsWith("2008:::3047:::1008:::") || at < 0) {
                buffer.remove(0, end + 2);
                continue;
            }
            const qsizetype length =
                line.mid(at + 11, line.indexOf('|', at) - at - 11).toLongLong();
            if (buffer.size() < end + 2 + length + 4)
                return;
            QPixmap pixmap;
            if (chain) {
                const int width = field(line, "PreviewWidth@");
                const int height = field(line, "PreviewHeight@");
                chain->run(buffer.mid(end + 2, length), width, height, false);
                const Pixels& shown = chain->shown;
                pixmap = QPixmap::fromImage(QImage(shown.data(), shown.width, shown.height,
                                                   shown.stride(), QImage::Format_RGB32));
            } else {
                pixmap.loadFromData(buffer.mid(end + 2, length), "JPEG");
            }
            label.setPixmap(pixmap);
            if (label.size() != pixmap.size())
                label.resize(pixmap.size());
            ++shown;
            buffer.remove(0, end + 2 + length + 4);
        }
    });
    loopFor(2s); // the first 1024-wide frames arrive
    const int paints = painted.count;
    const Share streaming = cpuShare(std::chrono::seconds(atoi(argv[3])));
    std::printf("bare %.4f %lld %lld %d\n", streaming.process, rssKb(), idleKb,
                painted.count - paints);
    std::fflush(stdout);
    return 0;
}

struct Bare {
    double cpu = -1;
    qint64 rssKb = 0;
    qint64 idleRssKb = 0;
    int drawn = 0;
};

// A box makes it the chain's floor.
Bare runBareViewer(const QString& socketPath, int seconds, QSize box = {}) {
    QProcess viewer;
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--bare-viewer", socketPath, QString::number(seconds)};
    if (!box.isEmpty())
        args << QStringLiteral("%1x%2").arg(box.width()).arg(box.height());
    viewer.start(QCoreApplication::applicationFilePath(), args);
    Bare bare;
    if (!viewer.waitForFinished((seconds + 30) * 1000))
        return bare;
    const QList<QByteArray> words = viewer.readAllStandardOutput().trimmed().split(' ');
    if (words.size() >= 5 && words[0] == "bare") {
        bare.cpu = words[1].toDouble();
        bare.rssKb = words[2].toLongLong();
        bare.idleRssKb = words[3].toLongLong();
        bare.drawn = words[4].toInt();
    }
    return bare;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3 && QByteArray(argv[1]) == "--bare-viewer")
        return bareViewer(argc, argv);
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
    // Beside them, as an overhead figure: the bare window with the app's libraries loaded too.
    auto loaded = environment;
    const QString appLibraries = ownLibraries(PIVORA_APP_BINARY);
    loaded.insert("LD_PRELOAD", appLibraries);
    std::vector<double> appMs, bareMs, loadedMs;
    constexpr int kStarts = 11;
    for (int i = 0; i < kStarts; ++i) {
        QTemporaryDir own;
        environment.insert("XDG_RUNTIME_DIR", own.path());
        loaded.insert("XDG_RUNTIME_DIR", own.path());
        appMs.push_back(timeToMarker(PIVORA_APP_BINARY, {}, "first frame shown", environment));
        bareMs.push_back(timeToMarker(PIVORA_BARE_WINDOW, {}, "shown", environment));
        if (!appLibraries.isEmpty())
            loadedMs.push_back(timeToMarker(PIVORA_BARE_WINDOW, {}, "shown", loaded));
    }
    const double startMs = median(appMs);
    const double bareStartMs = median(bareMs);
    std::printf("start-up to the first frame of the remote page: %.0f ms vs %.0f ms for a bare Qt"
                " window = %.2fx, medians of %d; goal <= 1.3x: %s\n",
                startMs, bareStartMs, startMs / bareStartMs, kStarts,
                verdict(startMs > 0 && bareStartMs > 0 && startMs <= 1.3 * bareStartMs));
    if (!loadedMs.empty())
        std::printf("  overhead figure: the bare window with the app's libraries loaded, %.0f ms"
                    " (%.2fx the bare window): their loading alone\n",
                    median(loadedMs), median(loadedMs) / bareStartMs);

    platform::Window& window = platform::Window::Current();
    auto* frame = new platform::Frame();
    window.setContent(frame);
    window.Activate();
    frame->Navigate(platform::pageTypeOf<MainPage>());
    auto* page = qobject_cast<MainPage*>(frame->Content());

    const Share idle = cpuShare(10s);
    const qint64 idleRssKb = rssKb();

    QProcess phone;
    phone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    phone.start(QStringLiteral("python3"),
                {QStringLiteral(PIVORA_SOURCE_DIR "/scripts/script-phone"), "--fps", "5"});
    if (!waitUntil([&] { return phone.readAllStandardOutput().contains("ready"); }, 60s)) {
        std::printf("the script phone did not start\n");
        return 1;
    }
    // The baseline first, on the same phone, which serves one connection at a time.
    constexpr int kStreamingSeconds = 20;
    const QString phoneSocket =
        runtime.filePath("loopback/phone.70abd09f-28ef-478e-a52b-be0bfe2cf82b.sock");
    const Bare bare = runBareViewer(phoneSocket, kStreamingSeconds);
    auto* preview = page->findChild<QWidget*>("ImagePreview");
    const Bare floor =
        runBareViewer(phoneSocket, kStreamingSeconds,
                      (QSizeF(preview->size()) * preview->devicePixelRatioF()).toSize());
    page->findChild<QAbstractButton*>("AppBarButtonConnect")->click();
    auto* list = page->findChild<platform::ListView*>("ListViewDevices");
    if (!waitUntil([&] { return list->model() && list->model()->rowCount() > 0; }, 10s)) {
        std::printf("the phone was not listed\n");
        return 1;
    }
    list->setCurrentIndex(list->model()->index(0, 0));
    Q_EMIT list->DoubleTapped();
    if (!waitUntil([&] { return page->service()->IsConnected(); }, 10s)) {
        std::printf("no connection\n");
        return 1;
    }
    page->findChild<QRadioButton*>("RadioHigh")->click();
    PaintCount painted(preview);
    cpuShare(2s); // the first 1024-wide frames arrive

    app.recording = true;
    const int paints = painted.count;
    const Share streaming = cpuShare(std::chrono::seconds(kStreamingSeconds));
    const int drawn = painted.count - paints;
    app.recording = false;
    const qint64 pageRssKb = rssKb();
    const int width = PreviewImageData::PreviewWidth;
    std::sort(app.busyNs.begin(), app.busyNs.end());
    const double longestMs = app.busyNs.empty() ? 0 : double(app.busyNs.back()) / 1e6;
    const double p99Ms =
        app.busyNs.empty() ? 0 : double(app.busyNs[app.busyNs.size() * 99 / 100]) / 1e6;
    std::printf(
        "frames %d wide at 5/s: CPU %.1f%% of one core (idle page %.1f%%), of which the UI"
        " thread %.1f%%; a bare viewer of the same frames %.1f%%: %.2fx; goal <= 1.5x: %s\n",
        width, streaming.process * 100, idle.process * 100, streaming.uiThread * 100,
        bare.cpu * 100, streaming.process / bare.cpu,
        verdict(bare.cpu > 0 && streaming.process <= 1.5 * bare.cpu));
    // What the goal cannot move: the page's steps themselves, at the libraries' speed.
    std::printf("the same frames through the page's steps written on the libraries: %.1f%% (%.2fx"
                " the bare viewer); the page is %.2fx that floor\n",
                floor.cpu * 100, floor.cpu / bare.cpu, streaming.process / floor.cpu);
    std::printf("frames drawn in %d s: %d by the page, %d by the bare viewer, %d by the floor\n",
                kStreamingSeconds, drawn, bare.drawn, floor.drawn);
    std::printf("memory while streaming: %.1f MB resident (%.1f MB idle) vs %.1f MB for the bare"
                " viewer (%.1f MB idle)\n",
                double(pageRssKb) / 1024, double(idleRssKb) / 1024, double(bare.rssKb) / 1024,
                double(bare.idleRssKb) / 1024);
    std::printf("UI thread, longest single event while streaming: %.1f ms (99th percentile %.2f ms,"
                " %zu events); goal < 16 ms: %s\n",
                longestMs, p99Ms, app.busyNs.size(), verdict(longestMs < 16));
    phone.terminate();
    phone.waitForFinished();
    delete frame;
    return 0;
}
