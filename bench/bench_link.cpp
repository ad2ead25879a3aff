// Preview frames over the loopback link: the remote-mode client reading frames and handing them
// to PreviewImageData, beside a raw socket copy of the same bytes in the same run.
#include "imaging/PreviewImageData.h"
#include "link/BluetoothService.h"
#include "platform/devices/DeviceInformation.h"
#include "platform/link/LoopbackRegistry.h"
#include "protocol/PreviewFrameHeader.h"

#include <QApplication>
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

quint32 lastFrameNumber() {
    quint32 number = 0;
    if (PreviewImageData::PreviewData.size() >= 4)
        std::memcpy(&number, PreviewImageData::PreviewData.constData(), sizeof(number));
    return number;
}

void BM_ClientFrames(benchmark::State& state) {
    const auto payloadSize = quint32(state.range(0));
    QTemporaryDir dir;
    qputenv("PIVORA_LOOPBACK_DIR", dir.path().toUtf8());
    qputenv("PIVORA_LINK", "loopback");
    qputenv("PIVORA_LOOPBACK_ID", "benchcam");
    platform::LoopbackRegistry::publishLocalDevice();
    platform::LoopbackRegistry::publishService(
        "benchcam", kService, {{0x100, QByteArray("\x25\x16", 2) + "Bluetooth Chat Service"}});

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path =
        platform::LoopbackRegistry::socketPath("benchcam", kService).toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);

    PreviewImageData images;
    BluetoothService client;
    client.setImageData(&images);
    client.Connect(std::make_shared<DeviceDisplayItem>(
        platform::DeviceInformation::create("loopback:benchcam", "Bench", {}, QString())));
    Sender sender(payloadSize);
    sender.start(::accept(listener, nullptr, nullptr));
    ::close(listener);
    while (!client.IsConnected())
        QCoreApplication::processEvents();

    quint32 target = 0;
    for (auto _ : state) {
        target += kFramesPerIteration;
        sender.send(kFramesPerIteration);
        while (lastFrameNumber() != target)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration *
                            frameBytes(payloadSize, 0).size());
    state.counters["fps"] = benchmark::Counter(double(state.iterations() * kFramesPerIteration),
                                               benchmark::Counter::kIsRate);
    client.Disconnect();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The same bytes through a bare socket pair, read in large chunks into a buffer.
void BM_RawSocketCopy(benchmark::State& state) {
    const auto payloadSize = quint32(state.range(0));
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    Sender sender(payloadSize);
    sender.start(fds[1]);
    const qsizetype perFrame = frameBytes(payloadSize, 0).size();
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    QByteArray frame;
    for (auto _ : state) {
        sender.send(kFramesPerIteration);
        qsizetype left = perFrame * kFramesPerIteration;
        while (left > 0) {
            const ssize_t n =
                ::recv(fds[0], buffer.data(), size_t(std::min<qsizetype>(left, buffer.size())), 0);
            if (n <= 0)
                break;
            frame.append(buffer.constData(), n);
            if (frame.size() >= perFrame)
                frame.clear();
            left -= n;
        }
        benchmark::DoNotOptimize(frame.data());
    }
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
