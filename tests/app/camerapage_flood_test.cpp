// A phone with a stuck shutter: it floods the page with actions for seconds. What one phone can
// have in flight is bounded, so memory stays near idle, only real captures leave files, frames
// go on during the flood and the page still reloads when the phone leaves.
#include "CameraPageFixture.h"
#include "Mp4Probe.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

using namespace pivora;
using namespace pivora::test;

namespace {

using Value = CommandData::CommonCommandValue;

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();

// Under the address sanitizer freed memory waits in its quarantine and stays resident; what is
// still allocated is the honest figure.
qint64 inUseKb() {
    return qint64(__sanitizer_get_current_allocated_bytes() / 1024);
}
#else
qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                .trimmed()
                .split(' ')
                .first()
                .toLongLong();
    return 0;
}

qint64 inUseKb() {
    return statusKb("VmRSS:");
}
#endif

enum class Kind { Photo, Video, Mixed };

struct Flood {
    const char* name;
    Kind kind;
};

const Flood kFloods[] = {{"photo", Kind::Photo}, {"video", Kind::Video}, {"mixed", Kind::Mixed}};

class CameraPageFlood : public CameraPageTest, public ::testing::WithParamInterface<Flood> {
protected:
    // One round of what the phone repeats; the mixed one adds capture modes and the torch.
    static QByteArray round(Kind kind, int i) {
        switch (kind) {
        case Kind::Photo:
            return shutter();
        case Kind::Video:
            return shutter(i % 2 ? Value::STOP : Value::START);
        case Kind::Mixed:
            return shutter() + captureMode(i % 2 ? "video" : "photo") +
                   command(CommandData::CommandType::CAMERA_PARAM,
                           CommandData::CommandName::PARAM_FLASH,
                           CommandData::CommandMode::REQUEST_CHANGE, i % 2 ? "0" : "2",
                           Value::NONE);
        }
        return {};
    }
};

TEST_P(CameraPageFlood, StaysBoundedKeepsFramesAndReloadsAfter) {
    const Flood& flood = GetParam();
    env.set("PIVORA_TEST_CAMERA_FORMATS", "640x480@30/1:YUY2");
    showStarted();
    connectPhone();
    if (flood.kind == Kind::Video)
        send(captureMode("video"));
    ASSERT_TRUE(waitForFrames(2));
    spinFor(500ms);
    const qint64 idleKb = inUseKb();
    qint64 peakKb = idleKb;

    // The phone writes as fast as the link takes it, for three seconds.
    const size_t framesBefore = framesReceived().size();
    QElapsedTimer flooding;
    flooding.start();
    int sent = 0;
    while (flooding.elapsed() < 3000) {
        if (peer().socket->bytesToWrite() < 64 * 1024) {
            QByteArray chunk;
            for (int i = 0; i < 200; ++i)
                chunk += round(flood.kind, sent++);
            peer().socket->write(chunk);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        peakKb = std::max(peakKb, inUseKb());
    }
    const size_t framesDuring = framesReceived().size() - framesBefore;
    EXPECT_GE(framesDuring, 3u) << "frames stopped during a flood of " << sent << " rounds";
    EXPECT_LE(peakKb - idleKb, 100 * 1024) << "peak over idle, in KiB";

    // Whatever is still running finishes; a recording is stopped by the page's own end below.
    spinFor(1s);
    QPointer<CameraModePage> flooded(page());
    phone->connection->close();
    ASSERT_TRUE(waitForReload(flooded)) << "the page did not reload after the phone left";
    ASSERT_TRUE(waitUntil([&] { return flooded.isNull(); }));

    const QStringList texts = textsReceived();
    const auto saidSaved = [&](const QString& prefix) {
        return texts.filter(prefix).size();
    };
    const QFileInfoList photos =
        QDir(pictures()).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files);
    const QFileInfoList videos =
        QDir(pictures()).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files);
    EXPECT_EQ(photos.size(), saidSaved(QStringLiteral("Picture saved to ")));
    // A recording the page's end stopped was never announced as saved.
    EXPECT_LE(videos.size(), saidSaved(QStringLiteral("Recording video...")));
    EXPECT_GE(videos.size(), saidSaved(QStringLiteral("Video saved to ")));
    for (const QFileInfo& file : photos + videos)
        EXPECT_GT(file.size(), 0) << file.fileName().toStdString() << " is empty";
}

INSTANTIATE_TEST_SUITE_P(Floods, CameraPageFlood, ::testing::ValuesIn(kFloods),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
