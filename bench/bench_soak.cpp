// Two instances over the loopback link for a long run, as a user leaves them: the camera page on
// the test camera in a child process (this program re-run with --camera-host), the remote page
// here asking 480-wide frames, both capped at 80000 bytes a second like an RFCOMM link. Reports
// per minute the frames shown per second, each frame's age from grab to shown (joined across
// the two processes by a hash of the frame's bytes, logged under pivora.frames; both processes
// share the monotonic clock), and the resident memory, threads and open files of both
// processes; then the same age uncapped. Runs on the offscreen platform unless DISPLAY is set.
//   bench_soak [--minutes N] [--uncapped-minutes N]
#include "BenchSupport.h"
#include "app/App.h"
#include "app/CameraModePage.h"
#include "app/MainPage.h"
#include "platform/ui/Frame.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace pivora;
using namespace pivora::bench;
using namespace std::chrono_literals;

namespace {

// "frame grabbed <hash> <ns>" from the camera, "frame shown <hash> <ns>" here.
const QRegularExpression kFrameLine(QStringLiteral("frame (grabbed|shown) ([0-9a-f]+) ([0-9]+)"));

// A grab waits in the map under its hash until the shown line with the same hash arrives; the pair
// then becomes one age and leaves the map. The mutex is needed because the message handler runs on
// whichever thread logs, while the camera's lines are taken where its stderr is read.
struct Joined {
    QMutex mutex;
    std::map<QString, qint64> grabbed;
    std::vector<std::pair<qint64, double>> ages; // shown at (ns), age (ms)
    qint64 bytes = 0;
    int sizes = 0;

    // Text without a frame line in it is ignored, so the child's whole stderr can be passed in.
    // The pattern is not anchored, so a category or other prefix before "frame" does no harm.
    void take(const QString& text) {
        const auto match = kFrameLine.match(text);
        if (!match.hasMatch())
            return;
        QMutexLocker lock(&mutex);
        const QString hash = match.captured(2);
        const qint64 at = match.captured(3).toLongLong();
        if (match.captured(1) == QLatin1String("grabbed")) {
            grabbed[hash] = at;
            return;
        }
        // The grab has to be taken before its shown line: a shown line that finds no grab is
        // dropped and adds no age.
        const auto it = grabbed.find(hash);
        if (it == grabbed.end())
            return;
        // Both times are in nanoseconds: grabbed at 5000000000 and shown at 5042000000 gives 42.0
        // ms. Erasing the grab afterwards makes a frame that is shown twice count once.
        ages.emplace_back(at, double(at - it->second) / 1e6);
        grabbed.erase(it);
    }
};

// Qt's message handler is a plain function that carries no state, so it reaches the collector
// through this pointer. It stays null in the camera process, which never installs the handler.
Joined* joined = nullptr;

void captureFrames(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The category is tested before the type because the frame lines are expected as debug
    // messages, which the second branch would discard. A message may carry no category, hence the
    // null test.
    if (joined && context.category && QByteArray(context.category) == "pivora.frames")
        joined->take(text);
    else if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Runs the child's side until its event loop ends. It parses no options: link, rate and camera
// settings come through the environment that the parent prepares before starting it.
int cameraHost(int argc, char** argv) {
    QApplication qapp(argc, argv);
    App app;
    auto* frame = new platform::Frame();
    platform::Window::Current().setContent(frame);
    platform::Window::Current().Activate();
    frame->Navigate(platform::pageTypeOf<CameraModePage>());
    return qapp.exec();
}

// A phase of 0 minutes is skipped; capped picks both the link rate and which goals are judged at
// the end.
struct Phase {
    const char* name;
    int minutes;
    bool capped;
};

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when the QApplication is built, so this comes before either process
    // builds one. A platform already chosen by the user is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && QByteArray(argv[1]) == "--camera-host")
        return cameraHost(argc, argv);
    int minutes = 10, uncappedMinutes = 1;
    // Stopping one short of argc guarantees that every option looked at has a value after it. Text
    // that is no number reads as 0, so "--minutes x" runs one minute and "--uncapped-minutes x"
    // skips that phase.
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--minutes")
            minutes = std::max(1, atoi(argv[i + 1]));
        if (QByteArray(argv[i]) == "--uncapped-minutes")
            uncappedMinutes = std::max(0, atoi(argv[i + 1]));
    }

    QTemporaryDir dir;
    const QString loopback = dir.filePath("loopback");
    // These are set before the QApplication, since Qt reads its logging rules as the application
    // starts. The child inherits them as well, apart from those replaced for it below.
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    qputenv("PIVORA_LINK", "loopback");
    qputenv("PIVORA_LOOPBACK_DIR", loopback.toLocal8Bit());
    qputenv("PIVORA_LOOPBACK_ID", "remote");
    qputenv("QT_LOGGING_RULES", "pivora.frames.debug=true");
    // Declared ahead of the QApplication so that it is destroyed after it: messages logged while
    // the application shuts down still have somewhere to go.
    Joined frames;
    joined = &frames;
    qInstallMessageHandler(captureFrames);
    QApplication app(argc, argv);

    std::printf("soak: %d min capped at 80000 B/s, then %d min uncapped; 480-wide frames\n",
                minutes, uncappedMinutes);
    for (const Phase phase :
         {Phase{"capped", minutes, true}, Phase{"uncapped", uncappedMinutes, false}}) {
        if (phase.minutes == 0)
            continue;
        const QByteArray rate = phase.capped ? "80000" : "0";
        // Put into this process's environment rather than the child's alone; the child's copy is
        // taken afterwards, so both ends see the same rate.
        qputenv("PIVORA_LOOPBACK_RATE", rate);
        QTemporaryDir cameraRuntime;
        QProcess camera;
        // The child keeps the inherited loopback directory, which both ends must share, and gets
        // its own runtime directory, link id and name. The name is what the device list is
        // searched for later.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", cameraRuntime.path());
        env.insert("PIVORA_LOOPBACK_ID", "cam");
        env.insert("PIVORA_LOOPBACK_NAME", "Camera PC");
        env.insert("PIVORA_CAMERA", "test");
        env.insert("PIVORA_PICTURES_DIR", cameraRuntime.filePath("Pictures"));
        camera.setProcessEnvironment(env);
        QByteArray cameraErr;
        // Output arrives in pieces of any length, so an unfinished line stays in the buffer until
        // its newline comes. "frame grabbed a1 5" followed by "00" and a newline is taken once, as
        // 500, not as 5. Reading late does not distort an age, because the time is part of the
        // line.
        QObject::connect(&camera, &QProcess::readyReadStandardError, [&] {
            cameraErr += camera.readAllStandardError();
            qsizetype end;
            while ((end = cameraErr.indexOf('\n')) >= 0) {
                frames.take(QString::fromUtf8(cameraErr.left(end)));
                cameraErr.remove(0, end + 1);
            }
        });
        camera.start(QCoreApplication::applicationFilePath(), {"--camera-host"});
        camera.waitForStarted();
        idleFor(3500ms); // the camera page starts its camera 2 s after it is built

        auto* frameWidget = new platform::Frame();
        platform::Window::Current().setContent(frameWidget);
        platform::Window::Current().Activate();
        frameWidget->Navigate(platform::pageTypeOf<MainPage>());
        auto* page = qobject_cast<MainPage*>(frameWidget->Content());
        page->findChild<QAbstractButton*>("AppBarButtonConnect")->click();
        auto* list = page->findChild<platform::ListView*>("ListViewDevices");
        // The model is fetched anew on each try, since it may be missing or still empty at first.
        // The matching row is made current here, before the double tap is emitted.
        const bool listed = waitUntil(
            [&] {
                for (int row = 0; list->model() && row < list->model()->rowCount(); ++row) {
                    if (list->model()->index(row, 0).data().toString() == "Camera PC") {
                        list->setCurrentIndex(list->model()->index(row, 0));
                        return true;
                    }
                }
                return false;
            },
            20s);
        if (!listed) {
            std::printf("the camera instance was not listed\n");
            return 1;
        }
        Q_EMIT list->DoubleTapped();
        if (!waitUntil([&] { return page->service()->IsConnected(); }, 20s)) {
            std::printf("no connection\n");
            return 1;
        }
        std::printf("\n%s phase:\n minute  frames/s  age median  age p95  | camera RSS MB thr files"
                    " | remote RSS MB thr files\n",
                    phase.name);
        std::vector<double> medians;
        std::vector<Sample> cameraSamples, remoteSamples;
        for (int minute = 1; minute <= phase.minutes; ++minute) {
            {
                // Ages are dropped each minute so that a row covers that minute alone, while
                // waiting grabs are kept: a frame under way at the turn counts in the minute it is
                // shown. The lock ends with this block, because holding it through the wait would
                // block take().
                QMutexLocker lock(&frames.mutex);
                frames.ages.clear();
            }
            idleFor(60s);
            std::vector<double> ages;
            {
                QMutexLocker lock(&frames.mutex);
                for (const auto& [at, age] : frames.ages)
                    ages.push_back(age);
            }
            const Sample cam = sampleOf(camera.processId());
            const Sample own = sampleOf(QCoreApplication::applicationPid());
            cameraSamples.push_back(cam);
            remoteSamples.push_back(own);
            medians.push_back(percentile(ages, 0.5));
            // The rate counts joined frames only: 300 ages in the minute print as 5.00 frames/s.
            std::printf(" %6d  %8.2f  %7.1f ms  %5.1f ms | %13.1f %3d %5d | %13.1f %3d %5d\n",
                        minute, double(ages.size()) / 60.0, medians.back(), percentile(ages, 0.95),
                        double(cam.rssKb) / 1024, cam.threads, cam.files, double(own.rssKb) / 1024,
                        own.threads, own.files);
            std::fflush(stdout);
        }
        // Taking the front and back needs at least one minute's median, which holds because phases
        // of 0 minutes were skipped above.
        const double first = medians.front(), last = medians.back();
        if (phase.capped) {
            // A frame's transfer at the cap is the floor: its payload, header line and trailer.
            const double frameBytes = double(PreviewImageData::PreviewData.size()) + 80;
            // With 7920 bytes of preview data the frame counts as 8000 bytes, which is 100 ms at
            // the cap, so the median may be at most 110 ms.
            const double transferMs = frameBytes / 80000.0 * 1000.0;
            std::printf("median age %.1f ms; goal <= one frame's transfer (%.0f ms) + 10 ms: %s\n",
                        last, transferMs, verdict(last <= transferMs + 10));
            // The drift counts in both directions: against a first median of 100 ms, 109 passes
            // and both 112 and 88 fail. Requiring a first median above 0 keeps 0 against 0 from
            // passing.
            std::printf("last minute's median %.1f ms vs first %.1f ms; goal within 10%%: %s\n",
                        last, first, verdict(first > 0 && std::abs(last - first) <= 0.1 * first));
            // The baseline is the sample at index 1, taken at the end of the second minute, so two
            // samples must exist. Memory may grow by a tenth plus 2048 KB, for example from 100000
            // to 112048 KB; threads and files may not grow at all.
            if (phase.minutes >= 2) {
                auto flat = [](const std::vector<Sample>& s) {
                    const Sample& a = s[1];
                    const Sample& b = s.back();
                    return b.rssKb <= a.rssKb * 11 / 10 + 2048 && b.threads <= a.threads &&
                           b.files <= a.files;
                };
                std::printf("memory, threads and files flat after the first minute: camera %s,"
                            " remote %s\n",
                            verdict(flat(cameraSamples)), verdict(flat(remoteSamples)));
            }
        } else {
            std::printf("uncapped median age %.1f ms; goal < 25 ms: %s\n", last,
                        verdict(last < 25));
        }
        // Objects given to deleteLater() are normally freed only when the event loop gets to them.
        // Sending those events now clears them before the camera stops and the next phase builds
        // its page.
        platform::Window::Current().deleteContent();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        camera.terminate();
        if (!camera.waitForFinished(5000))
            camera.kill();
    }
    return 0;
}
