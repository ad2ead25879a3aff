// A phone that misbehaves: it connects and vanishes over and over, and floods the page with
// actions faster than the camera can follow. Nothing may leak, block the UI thread, or lose a
// recording.
#include "CameraPageFixture.h"
#include "Mp4Probe.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

using namespace pivora;
using namespace pivora::test;

namespace {

using CameraPageLoad = CameraPageTest;

int entriesIn(const char* dir) {
    return int(
        QDir(QString::fromLatin1(dir)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// The longest the UI thread went without turning its event loop while `work` ran.
template <typename Work> qint64 longestStall(Work&& work) {
    QElapsedTimer gap;
    gap.start();
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, gap.restart()); });
    ticker.start(5);
    work();
    return longest;
}

// Each lost link reloads the page, whose first 2 s the next phone falls into: no camera is
// opened, every page left goes, and threads and file handles stay level.
TEST_F(CameraPageLoad, APhoneThatKeepsVanishingLeavesNothingBehind) {
    clock.stop(); // each page lives its 250 ms to the reload, far from its camera's start
    show();
    int threads = 0, files = 0;
    std::vector<QPointer<CameraModePage>> pages;
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        if (cycle == 5) {
            threads = entriesIn("/proc/self/task");
            files = entriesIn("/proc/self/fd");
        }
        pages.emplace_back(page());
        ASSERT_TRUE(waitUntil([&] {
            return shown().contains(QStringLiteral("Ready to be connected, listening..."));
        }));
        PhoneRemote vanishing(QStringLiteral("cam"), QStringLiteral("p%1").arg(cycle));
        ASSERT_TRUE(vanishing.connected);
        ASSERT_TRUE(
            waitUntil([&] { return page()->server()->DeviceStatus() == Status::Connected; }));
        vanishing.connection->close();
        ASSERT_TRUE(waitForReload(pages.back()));
    }
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(pages.begin(), pages.end(), [](const auto& p) { return p.isNull(); });
    }));
    // Threads and files of the left pages are let go just after the pages themselves.
    waitUntil([&] {
        return entriesIn("/proc/self/task") <= threads + 6 &&
               entriesIn("/proc/self/fd") <= files + 6;
    });
    EXPECT_LE(entriesIn("/proc/self/task"), threads + 6);
    EXPECT_LE(entriesIn("/proc/self/fd"), files + 6);

    // The last page is whole: its camera starts and a phone gets frames.
    clock.advance(2s);
    clock.run();
    ASSERT_TRUE(waitForStatus(kStarted, 5s));
    connectPhone(QStringLiteral("last"));
    EXPECT_TRUE(waitForFrames(2));
}

// Phones that stay long enough to get frames: every page's camera has started, and each lost
// link reloads the page. The cameras of the left pages are let go whole, so threads and file
// handles stay level after the first few.
TEST_F(CameraPageLoad, PagesWhoseCameraStartedLeaveNothingBehind) {
    show();
    int threads = 0, files = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE(cycle);
        QPointer<CameraModePage> current(page());
        clock.advance(2s);
        ASSERT_TRUE(waitForStatus(kStarted, 10s));
        if (cycle == 3) {
            threads = entriesIn("/proc/self/task");
            files = entriesIn("/proc/self/fd");
        }
        connectPhone(QStringLiteral("p%1").arg(cycle));
        ASSERT_TRUE(waitForFrames(2));
        phone->connection->close();
        ASSERT_TRUE(waitForReload(current));
        ASSERT_TRUE(waitUntil([&] { return current.isNull(); }));
    }
    waitUntil([&] {
        return entriesIn("/proc/self/task") <= threads + 4 &&
               entriesIn("/proc/self/fd") <= files + 4;
    });
    EXPECT_LE(entriesIn("/proc/self/task"), threads + 4);
    EXPECT_LE(entriesIn("/proc/self/fd"), files + 4) << "the left pages' cameras kept files";
}

// Capture-mode changes by the thousand and a hammered shutter in video mode: the UI thread keeps
// turning, the last mode sent wins, frames go on, and once the recording is stopped every file
// that got a picture plays to its end (a start that lost the race leaves an empty file).
TEST_F(CameraPageLoad, AFloodOfActionsNeitherBlocksNorBreaksARecording) {
    showStarted();
    connectPhone();
    ASSERT_TRUE(waitForFrames(1));

    QByteArray flood;
    for (int i = 0; i < 1000; ++i)
        flood += captureMode(i % 2 ? "video" : "photo");
    flood += captureMode("video");
    for (int i = 0; i < 15; ++i)
        flood += shutter(i % 2 ? CommandData::CommonCommandValue::STOP
                               : CommandData::CommonCommandValue::START);
    const qint64 stall = longestStall([&] {
        send(flood);
        ASSERT_TRUE(waitUntil(
            [&] {
                return shownStartingWith(QStringLiteral("Capture mode changed to ")).size() == 1001;
            },
            10s));
        spinFor(2s);
    });
    // A UI thread blocked on the camera or a file waits for seconds; a loaded test machine (and
    // the sanitizers) pause it for a fraction of one. Speed itself is the benchmarks' business.
    EXPECT_LT(stall, 3000) << "the UI thread went that long without its event loop";
    EXPECT_EQ(page()->CameraMode(), BluetoothServiceEnum::CameraMode::VIDEO);
    EXPECT_TRUE(waitForFrames(framesReceived().size() + 3)) << "frames go on";

    if (page()->previewer()->IsRecording()) {
        const qsizetype before = textsReceived().filter(QStringLiteral("Video saved to ")).size();
        send(shutter());
        ASSERT_TRUE(waitUntil([&] {
            return textsReceived().filter(QStringLiteral("Video saved to ")).size() > before;
        }));
    }
    EXPECT_TRUE(waitUntil([&] { return videoSymbol() == platform::Symbol::Video; }));
    int playable = 0;
    for (const QFileInfo& file :
         QDir(pictures()).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files)) {
        if (file.size() == 0)
            continue;
        const Mp4Probe probe = Mp4Probe::of(file.filePath());
        EXPECT_TRUE(probe.ok) << file.fileName().toStdString() << ": " << probe.error.toStdString();
        ++playable;
    }
    EXPECT_GE(playable, 1);
}

} // namespace
