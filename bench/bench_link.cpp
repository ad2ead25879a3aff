// Preview frames over the loopback link: the remote-mode client reading frames and handing each
// payload on, beside a raw socket copy of the same bytes in the same run. Both sides hand every
// payload, copied out of their receive buffer once, to the same sink; neither decodes it, so
// the figures compare the link's read path with the bare socket and nothing else.
#include "link/BluetoothService.h"
#include "platform/devices/DeviceInformation.h"
#include "platform/link/LoopbackRegistry.h"
#include "protocol/PreviewFrameHeader.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace pivora;

namespace {

constexpr int kFramesPerIteration = 20;
const QUuid kService(QStringLiteral("70ABD09F-28EF-478E-A52B-BE0BFE2CF82B"));

// One frame as the camera sends it; the payload's first four bytes carry its number.
QByteArray frameBytes(quint32 payloadSize, quint32 number) {
    QByteArray payload(int(payloadSize), '\x5a');
    std::memcpy(payload.data(), &number, sizeof(number));
    return QByteArray::fromStdString(*PreviewFrameHeader::BuildLine(payloadSize, 640, 480)) +
           payload + "\r\n\r\n";
}

void writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

// Writes batches of frames on its own thread, as fast as the socket takes them.
class Sender {
public:
    explicit Sender(quint32 payloadSize) : payloadSize(payloadSize) {}
    ~Sender() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
    }
    void start(int connected) {
        fd = connected;
        thread = std::thread([this] {
            quint32 number = 0;
            for (;;) {
                int batch = 0;
                {
                    std::unique_lock lock(mutex);
                    wake.wait(lock, [this] { return stop || pending > 0; });
                    if (stop)
                        return;
                    batch = std::exchange(pending, 0);
                }
                // Built once; only the frame numbers change, so the sender costs next to nothing.
                const qsizetype perFrame = frameBytes(payloadSize, 0).size();
                if (bytes.size() != perFrame * batch) {
                    bytes.clear();
                    for (int i = 0; i < batch; ++i)
                        bytes += frameBytes(payloadSize, 0);
                }
                const qsizetype payloadAt = perFrame - qsizetype(payloadSize) - 4;
                for (int i = 0; i < batch; ++i) {
                    ++number;
                    std::memcpy(bytes.data() + i * perFrame + payloadAt, &number, sizeof(number));
                }
                writeAll(fd, bytes);
            }
        });
    }
    void send(int frames) {
        {
            std::lock_guard lock(mutex);
            pending += frames;
        }
        wake.notify_all();
    }

private:
    const quint32 payloadSize;
    int fd = -1;
    std::mutex mutex;
    std::condition_variable wake;
    int pending = 0;
    bool stop = false;
    QByteArray bytes;
    std::thread thread;
};

// Keeps the last payload, as the image data would, and ends the wait once the awaited frame
// came.
struct FrameSink {
    QByteArray last;
    quint32 lastNumber = 0;
    quint32 target = 0;
    QEventLoop* loop = nullptr;

    void take(const QByteArray& payload) {
        last = payload;
        if (payload.size() >= 4)
            std::memcpy(&lastNumber, payload.constData(), sizeof(lastNumber));
        if (loop && lastNumber == target)
            loop->quit();
    }
};

class SinkClient : public BluetoothService {
public:
    FrameSink sink;

protected:
    void OnPreviewFrame(const QByteArray& payload) override { sink.take(payload); }
};

void BM_ClientFrames(benchmark::State& state) {
    const auto payloadSize = quint32(state.range(0));
    QTemporaryDir dir;
    qputenv("PIVORA_LOOPBACK_DIR", dir.path().toUtf8());
    qputenv("PIVORA_LINK", "loopback");
    qputenv("PIVORA_LOOPBACK_ID", "benchcam");
    platform::LoopbackRegistry::publishLocalDevice();
    platform::LoopbackRegistry::publishService(
        "benchcam", kService, {{0x100, QByteArray("\x25\x16", 2) + "Bluetooth Chat Service"}});

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path =
        platform::LoopbackRegistry::socketPath("benchcam", kService).toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);

    QEventLoop loop;
    SinkClient client;
    client.sink.loop = &loop;
    bool lost = false;
    client.ServiceEvent.add([&](BluetoothService*, const BluetoothServiceEventArgs& args) {
        if (args.Status == BluetoothServiceEnum::Status::Disconnected) {
            lost = true;
            loop.quit();
        }
    });
    client.Connect(std::make_shared<DeviceDisplayItem>(
        platform::DeviceInformation::create("loopback:benchcam", "Bench", {}, QString())));
    Sender sender(payloadSize);
    // The client connects from the event loop, a few turns after Connect returns.
    int peer = -1;
    while ((peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    sender.start(peer);
    ::close(listener);
    while (!client.IsConnected())
        QCoreApplication::processEvents();

    quint32 target = 0;
    for (auto _ : state) {
        target += kFramesPerIteration;
        client.sink.target = target;
        sender.send(kFramesPerIteration);
        // Waits in the event loop, as the app does, rather than spinning it.
        if (client.sink.lastNumber != target)
            loop.exec();
        if (lost) {
            state.SkipWithError("link lost");
            break;
        }
    }
    const qsizetype perFrame = frameBytes(payloadSize, 0).size();
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * perFrame);
    state.counters["fps"] = benchmark::Counter(double(state.iterations() * kFramesPerIteration),
                                               benchmark::Counter::kIsRate);
    client.Disconnect();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The same bytes through a bare socket pair: blocking reads in large chunks, frames found by
// their known size, each payload copied out once and handed to the same sink.
void BM_RawSocketCopy(benchmark::State& state) {
    const auto payloadSize = quint32(state.range(0));
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    Sender sender(payloadSize);
    sender.start(fds[1]);
    const qsizetype perFrame = frameBytes(payloadSize, 0).size();
    const qsizetype payloadAt = perFrame - qsizetype(payloadSize) - 4;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    qsizetype have = 0, at = 0;
    FrameSink sink;
    bool lost = false;
    for (auto _ : state) {
        sender.send(kFramesPerIteration);
        int frames = 0;
        while (frames < kFramesPerIteration) {
            while (frames < kFramesPerIteration && have - at >= perFrame) {
                sink.take(QByteArray(buffer.constData() + at + payloadAt, payloadSize));
                at += perFrame;
                ++frames;
            }
            if (frames == kFramesPerIteration)
                break;
            // Moves the partial frame to the front only when no whole frame fits behind it.
            if (buffer.size() - have < perFrame) {
                std::memmove(buffer.data(), buffer.constData() + at, size_t(have - at));
                have -= at;
                at = 0;
            }
            const ssize_t n = ::recv(fds[0], buffer.data() + have, size_t(buffer.size() - have), 0);
            if (n <= 0) {
                lost = true;
                break;
            }
            have += n;
        }
        if (lost) {
            state.SkipWithError("socket failed");
            break;
        }
    }
    benchmark::DoNotOptimize(sink.last.constData());
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * perFrame);
    state.counters["fps"] = benchmark::Counter(double(state.iterations() * kFramesPerIteration),
                                               benchmark::Counter::kIsRate);
    ::close(fds[0]);
}

} // namespace

BENCHMARK(BM_RawSocketCopy)->Arg(15 * 1024)->Arg(150 * 1024)->UseRealTime();
BENCHMARK(BM_ClientFrames)->Arg(15 * 1024)->Arg(150 * 1024)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
