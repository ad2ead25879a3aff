// Camera mode left open for a day of phones: the camera page here on the test camera, a phone
// that connects, takes two frames and vanishes, over and over; each lost link reloads the page,
// whose camera starts again. Reports this process's resident memory, threads and open files
// after the first 10 sessions and every 50 after, against the figures at session 10.
//   bench_camera_sessions [--sessions N]
#include "BenchSupport.h"
#include "CameraPageBench.h"
#include "platform/link/LoopbackRegistry.h"
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/PreviewFrameHeader.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pivora;
using namespace pivora::bench;
using namespace std::chrono_literals;

namespace {

// Together with the name "cam" this picks the socket path each phone connects to, so it has to
// equal the id the page's service listens under; otherwise every connect fails.
const QUuid kService(QStringLiteral("70ABD09F-28EF-478E-A52B-BE0BFE2CF82B"));

// A phone as a raw loopback connection to the camera page's service: counts whole frames.
class Phone {
public:
    explicit Phone(int n) {
        const QString id = QStringLiteral("phone%1").arg(n);
        QFile entry(platform::LoopbackRegistry::rootPath() + "/" + id + ".device");
        if (entry.open(QIODevice::WriteOnly))
            entry.write(R"({"name":"Phone"})");
        entry.close();
        // Blocking for connect(), which returns once the connection is queued at the listener and
        // so needs no accept from the page in this same process; later reads ask for no blocking
        // call by call.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un self{}, target{};
        self.sun_family = target.sun_family = AF_UNIX;
        const QByteArray selfPath =
            QFile::encodeName(platform::LoopbackRegistry::peerSocketPath(id));
        const QByteArray targetPath = QFile::encodeName(
            platform::LoopbackRegistry::socketPath(QStringLiteral("cam"), kService));
        // The addresses start zeroed and the copies carry no terminator, so each path must be
        // shorter than sun_path for a zero to end it.
        std::memcpy(self.sun_path, selfPath.constData(), size_t(selfPath.size()));
        std::memcpy(target.sun_path, targetPath.constData(), size_t(targetPath.size()));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof(self));
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
        // Unlinking takes away only the name; the connected socket keeps working, and no socket
        // files pile up over the sessions.
        QFile::remove(QFile::decodeName(selfPath));
        entry.remove();
    }
    // Closing without any farewell is how the phone vanishes; main waits for the page to react to
    // it.
    ~Phone() { ::close(fd_); }

    // Reads what has come without blocking and cuts it into messages.
    int framesSoFar() {
        char buffer[65536];
        ssize_t got;
        // Ends on "nothing yet", on a closed peer and on an error alike; a dead link shows up only
        // as a count that stops rising, which the caller's timeout catches.
        while ((got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            bytes_.append(buffer, got);
        for (;;) {
            const qsizetype end = bytes_.indexOf("\r\n");
            if (end < 0)
                break;
            qsizetype used = end + 2;
            const auto parsed =
                BluetoothServiceHelper::ParseCommand(bytes_.left(end).toStdString());
            if (parsed && PreviewFrameHeader::IsHeader(*parsed)) {
                const auto header = PreviewFrameHeader::Read(parsed->Value);
                if (!header)
                    break;
                // The payload is skipped by length because its bytes may themselves hold a line
                // break. With a 40-byte line, used is 42; for DataLength 5000 the buffer must hold
                // 5046 bytes. At 5045 nothing is removed, and the next call parses the same line
                // again.
                if (bytes_.size() < used + qsizetype(header->DataLength) + 4)
                    break;
                used += qsizetype(header->DataLength) + 4;
                ++frames_;
            }
            bytes_.remove(0, used);
        }
        return frames_;
    }

    bool connected = false;

private:
    int fd_ = -1;
    // Begins at a message boundary after each removal, so a partial message simply waits here for
    // more bytes.
    QByteArray bytes_;
    int frames_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int sessions = 300;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--sessions")
            sessions = std::max(11, atoi(argv[i + 1]));
    QTemporaryDir dir;
    useLoopbackAndTestCamera(dir);
    QApplication app(argc, argv);

    platform::Frame* const frame = showCameraPage();
    const QString& started = kCameraStarted;

    std::printf("session  RSS MB  threads  files\n");
    const qint64 self = QCoreApplication::applicationPid();
    Sample base;
    for (int n = 1; n <= sessions; ++n) {
        QPointer<QWidget> page(frame->Content());
        if (!waitForStatus(frame, started, 20s)) {
            std::printf("session %d: the camera did not start: %s\n", n, qPrintable(status(frame)));
            return 1;
        }
        {
            // The inner scope matters: its end destroys the phone and drops the link before the
            // wait for the reload.
            Phone phone(n);
            if (!phone.connected || !waitUntil([&] { return phone.framesSoFar() >= 2; }, 10s)) {
                std::printf("session %d: the phone got no frames\n", n);
                return 1;
            }
        }
        // Once the old page is deleted its pointer reads null, so the first test then demands that
        // a new page is in place. Waiting for both keeps the old page out of the sample below.
        if (!waitUntil([&] { return frame->Content() != page.data() && page.isNull(); }, 10s)) {
            std::printf("session %d: the page did not reload after the phone left\n", n);
            return 1;
        }
        if (n == 10 || n % 50 == 0 || n == sessions) {
            const Sample s = sampleOf(self);
            if (n == 10)
                base = s;
            std::printf("%7d  %6.1f  %7d  %5d\n", n, double(s.rssKb) / 1024, s.threads, s.files);
            std::fflush(stdout);
        }
    }
    const Sample last = sampleOf(self);
    const double grownMb = double(last.rssKb - base.rssKb) / 1024;
    // Only growth counts, so shrinking passes: 4608 KB more is 4.5 MB and within the goal, 6144 KB
    // is 6 MB and misses it.
    const bool flat =
        grownMb <= 5 && last.files <= base.files + 2 && last.threads <= base.threads + 2;
    std::printf("after %d sessions vs session 10: RSS %+.1f MB, files %+d, threads %+d; goal within"
                " 5 MB, 2 files and 2 threads: %s\n",
                sessions, grownMb, last.files - base.files, last.threads - base.threads,
                verdict(flat));
    // A missed goal is only printed; the exit code is 1 just for a session that could not be
    // completed.
    return 0;
}
