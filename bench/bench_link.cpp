// The loopback link against a bare socket pair, and what a peer that never reads its replies
// costs each link end. The same sender writes the same frames in 64 KiB writes to every side.
// The raw side reads 64 KiB at a time and does nothing else: the socket's ceiling. The raw
// parser reads the same way, cuts each header line at its CR LF, parses it with the protocol
// code, and hands each payload on as its own array: what any reader of these frames must do,
// without the link's machinery. The client reads frames as the app does and hands each payload
// to a sink that keeps the last one. Goals are checked against the baselines measured in the
// same run.
#include "link/BluetoothService.h"
#include "link/BluetoothServiceServer.h"
#include "platform/devices/DeviceInformation.h"
#include "platform/link/LoopbackRegistry.h"
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/PreviewFrameHeader.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pivora;

namespace {

// Frames a benchmark iteration reads: about a megabyte, so that starting and ending an
// iteration costs next to nothing per frame.
qint64 framesPerIteration(quint32 payloadSize) {
    return std::max<qint64>(20, (1024 * 1024) / (qint64(payloadSize) + 100));
}
constexpr qsizetype kWriteSize = 64 * 1024;
const QUuid kService(QStringLiteral("70ABD09F-28EF-478E-A52B-BE0BFE2CF82B"));

QByteArray frameBytes(quint32 payloadSize) {
    return QByteArray::fromStdString(*PreviewFrameHeader::BuildLine(payloadSize, 640, 480)) +
           QByteArray(qsizetype(payloadSize), '\x5a') + "\r\n\r\n";
}

// Writes `pattern` over and over in 64 KiB writes until the peer goes away or it is stopped;
// the socket's buffer is the only flow control.
class StreamSender {
public:
    explicit StreamSender(QByteArray pattern) : pattern(std::move(pattern)) {}
    ~StreamSender() { stop(); }
    void start(int connected) {
        fd = connected;
        thread = std::thread([this] {
            qsizetype at = 0;
            while (!stopped.load()) {
                const qsizetype n = std::min(kWriteSize, pattern.size() - at);
                const ssize_t sent = ::send(fd, pattern.constData() + at, size_t(n), MSG_NOSIGNAL);
                if (sent <= 0)
                    return;
                at = (at + sent) % pattern.size();
            }
        });
    }
    void stop() {
        stopped = true;
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }

private:
    const QByteArray pattern;
    int fd = -1;
    std::atomic<bool> stopped{false};
    std::thread thread;
};

// Whole frames in a pattern of about 1 MiB, so the stream never ends mid-frame at its seam.
QByteArray framePattern(quint32 payloadSize) {
    const QByteArray one = frameBytes(payloadSize);
    QByteArray out;
    while (out.size() < 1024 * 1024)
        out += one;
    return out;
}

class SinkClient : public BluetoothService {
public:
    QByteArray last;
    qint64 frames = 0;
    qint64 target = 0;
    QEventLoop* loop = nullptr;

protected:
    void OnPreviewFrame(const QByteArray& payload) override {
        last = payload;
        // The read loop goes on with what is buffered before the event loop sees the quit, so
        // the frames are counted as they come, not per iteration.
        if (++frames == target && loop)
            loop->quit();
    }
};

struct LoopbackSetting {
    QTemporaryDir dir;
    LoopbackSetting() {
        qputenv("PIVORA_LOOPBACK_DIR", dir.path().toUtf8());
        qputenv("PIVORA_LINK", "loopback");
        qputenv("PIVORA_LOOPBACK_ID", "benchcam");
    }
};

// A published camera service whose socket the bench accepts on by hand.
int listenAsCamera() {
    platform::LoopbackRegistry::publishLocalDevice();
    platform::LoopbackRegistry::publishService(
        "benchcam", kService, {{0x100, QByteArray("\x25\x16", 2) + "Bluetooth Chat Service"}});
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path =
        QFile::encodeName(platform::LoopbackRegistry::socketPath("benchcam", kService));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    return listener;
}

// Connects `client` and returns the camera end of its socket.
int connectClient(SinkClient& client) {
    const int listener = listenAsCamera();
    client.Connect(std::make_shared<DeviceDisplayItem>(
        platform::DeviceInformation::create("loopback:benchcam", "Bench", {}, QString())));
    int peer = -1;
    while ((peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ::close(listener);
    while (!client.IsConnected())
        QCoreApplication::processEvents();
    return peer;
}

void setRates(benchmark::State& state, qint64 frames, qsizetype perFrame) {
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * perFrame);
}

void BM_RawSocketPair(benchmark::State& state) {
    const auto payloadSize = quint32(state.range(0));
    const qsizetype perIteration = frameBytes(payloadSize).size() * framesPerIteration(payloadSize);
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    StreamSender sender(framePattern(payloadSize));
    sender.start(fds[1]);
    std::unique_ptr<char[]> buffer(new char[kWriteSize]);
    for (auto _ : state) {
        qsizetype got = 0;
        while (got < perIteration) {
            const ssize_t n = ::recv(fds[0], buffer.get(), size_t(kWriteSize), 0);
            if (n <= 0) {
                state.SkipWithError("socket failed");
                break;
            }
            got += n;
        }
    }
    benchmark::DoNotOptimize(buffer.get());
    setRates(state, state.iterations() * framesPerIteration(payloadSize),
             frameBytes(payloadSize).size());
    ::close(fds[0]);
}

void BM_RawReadAndParse(benchmark::State& state) {
    const auto payloadSize = quint32(state.range(0));
    const qsizetype perFrame = frameBytes(payloadSize).size();
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    StreamSender sender(framePattern(payloadSize));
    sender.start(fds[1]);
    // Room for a read and the unfinished frame before it.
    std::vector<char> buffer(size_t(2 * kWriteSize) + payloadSize + 4096);
    size_t begin = 0;
    size_t end = 0;
    QByteArray last;
    qint64 frames = 0;
    for (auto _ : state) {
        const qint64 target = frames + framesPerIteration(payloadSize);
        while (frames < target) {
            if (buffer.size() - end < size_t(kWriteSize)) {
                std::memmove(buffer.data(), buffer.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            const ssize_t n = ::recv(fds[0], buffer.data() + end, size_t(kWriteSize), 0);
            if (n <= 0) {
                state.SkipWithError("socket failed");
                break;
            }
            end += size_t(n);
            for (;;) {
                const char* at = buffer.data() + begin;
                const auto* lf = static_cast<const char*>(std::memchr(at, '\n', end - begin));
                if (!lf)
                    break;
                const size_t lineEnd = size_t(lf - buffer.data()) + 1;
                const std::string_view line(at, size_t(lf - at) - (lf > at && lf[-1] == '\r'));
                if (line.empty()) { // the trailer's two empty lines
                    begin = lineEnd;
                    continue;
                }
                const auto command = BluetoothServiceHelper::ParseCommand(line);
                const auto header = command && PreviewFrameHeader::IsHeader(*command)
                                        ? PreviewFrameHeader::Read(command->Value)
                                        : std::nullopt;
                if (!header) {
                    begin = lineEnd;
                    continue;
                }
                if (end - lineEnd < header->DataLength)
                    break; // the payload is not all here yet
                last = QByteArray(buffer.data() + lineEnd, qsizetype(header->DataLength));
                begin = lineEnd + header->DataLength;
                ++frames;
            }
        }
    }
    benchmark::DoNotOptimize(last.constData());
    setRates(state, frames, perFrame);
    sender.stop();
    ::close(fds[0]);
}

void BM_ClientFrames(benchmark::State& state) {
    const auto payloadSize = quint32(state.range(0));
    LoopbackSetting setting;
    QEventLoop loop;
    SinkClient client;
    client.loop = &loop;
    bool lost = false;
    client.ServiceEvent.add([&](BluetoothService*, const BluetoothServiceEventArgs& args) {
        if (args.Status == BluetoothServiceEnum::Status::Disconnected) {
            lost = true;
            loop.quit();
        }
    });
    StreamSender sender(framePattern(payloadSize));
    sender.start(connectClient(client));
    qint64 frames = 0;
    for (auto _ : state) {
        const qint64 before = client.frames;
        client.target = client.frames + framesPerIteration(payloadSize);
        // Waits in the event loop, as the app does, rather than spinning it.
        loop.exec();
        if (lost) {
            state.SkipWithError("link lost");
            break;
        }
        frames += client.frames - before;
    }
    setRates(state, frames, frameBytes(payloadSize).size());
    client.Disconnect();
    sender.stop();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// --- a peer that never reads ---

qint64 statusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak so that VmHWM tells what came after.
qint64 idleKiB() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKiB("VmRSS:");
}

constexpr int kGarbageLines = 3'000'000;

// Garbage lines that each draw a "BAD", then `last`, which the link end reports.
void flood(int fd, const QByteArray& last) {
    QByteArray block;
    for (int i = 0; i < 10'000; ++i)
        block += "junk\r\n";
    for (int sent = 0; sent < kGarbageLines; sent += 10'000) {
        for (qsizetype at = 0; at < block.size();) {
            const ssize_t n =
                ::send(fd, block.constData() + at, size_t(block.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += n;
        }
    }
    ::send(fd, last.constData(), size_t(last.size()), MSG_NOSIGNAL);
}

struct Peak {
    const char* end;
    double mb;
};

Peak unreadRepliesServer() {
    LoopbackSetting setting;
    QEventLoop loop;
    BluetoothServiceServer server;
    std::atomic<bool> done{false};
    server.ActionEvent.add(
        [&](BluetoothServiceServer*, const BluetoothServiceActionArgs&) { done = true; });
    bool listening = false;
    server.ServiceEvent.add([&](BluetoothServiceServer*, const BluetoothServiceEventArgs& args) {
        listening = listening || args.Message == "Ready to be connected, listening...";
    });
    server.InitializeServer();
    while (!listening)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path =
        QFile::encodeName(platform::LoopbackRegistry::socketPath("benchcam", kService));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    while (!server.IsConnected())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 idle = idleKiB();
    std::thread phone(flood, fd,
                      QByteArray::fromStdString(*BluetoothServiceHelper::BuildRemoteCommand(
                          2001, 3011, 1001, "video", -100003, 4000)));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    phone.join();
    const qint64 peak = statusKiB("VmHWM:");
    server.Disconnect();
    ::close(fd);
    return {"server", double(peak - idle) * 1024 / 1e6};
}

Peak unreadRepliesClient() {
    LoopbackSetting setting;
    SinkClient client;
    bool done = false;
    client.ServiceEvent.add([&](BluetoothService*, const BluetoothServiceEventArgs& args) {
        done = done || args.Message == "done";
    });
    const int fd = connectClient(client);
    const qint64 idle = idleKiB();
    std::thread phone(flood, fd,
                      QByteArray::fromStdString(*BluetoothServiceHelper::BuildRemoteCommand(
                          2002, 3005, 1007, "done", -100027, 4002)));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    phone.join();
    const qint64 peak = statusKiB("VmHWM:");
    client.Disconnect();
    ::close(fd);
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return {"client", double(peak - idle) * 1024 / 1e6};
}

// Keeps each benchmark's median byte rate over its repetitions, for the goals below.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || rate == run.counters.end())
                continue;
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                bytesPerSecond[name] = rate->second;
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                bytesPerSecond[name] = rate->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

// The machine's load moves both figures run to run; medians of a few repetitions steady them.
BENCHMARK(BM_RawSocketPair)->Arg(15 * 1024)->Arg(150 * 1024)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_RawReadAndParse)->Arg(1024)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ClientFrames)
    ->Arg(1024)
    ->Arg(15 * 1024)
    ->Arg(150 * 1024)
    ->UseRealTime()
    ->Repetitions(5);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The unread-reply floods run too unless a filter leaves out "UnreadReplies".
    bool floods = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--benchmark_filter=") &&
            arg.find("UnreadReplies") == std::string::npos)
            floods = false;
    }
    // Repetitions of the raw pair and the link alternate, so a change in load hits both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Small frames against the reader that parses as the client must; large ones, where the
    // bytes themselves cost, against the socket's ceiling.
    struct Goal {
        const char* size;
        const char* baseline;
        const char* against;
        bool goal;
    };
    for (const Goal& g : {Goal{"1024", "BM_RawReadAndParse", "raw read and parse", true},
                          Goal{"15360", "BM_RawSocketPair", "raw socket pair", true},
                          Goal{"153600", "BM_RawSocketPair", "raw socket pair", false}}) {
        const auto raw = reporter.bytesPerSecond.find(std::string(g.baseline) + "/" + g.size);
        const auto link = reporter.bytesPerSecond.find(std::string("BM_ClientFrames/") + g.size);
        if (raw == reporter.bytesPerSecond.end() || link == reporter.bytesPerSecond.end())
            continue;
        const double ratio = link->second / raw->second;
        const double perFrame = double(frameBytes(quint32(std::stoi(g.size))).size());
        std::printf("\nlink, %s-byte frames: %.2fx the %s (medians, %.2f vs %.2f M frames/s)%s%s",
                    g.size, ratio, g.against, link->second / perFrame / 1e6,
                    raw->second / perFrame / 1e6, g.goal ? "; goal >= 0.8x: " : "",
                    g.goal ? (ratio >= 0.8 ? "met" : "not met") : "");
    }
    std::printf("\n");
    if (!floods)
        return 0;
    for (const Peak& peak : {unreadRepliesServer(), unreadRepliesClient()})
        std::printf("unread replies, %s: peak %.1f MB above idle after %d garbage lines; "
                    "goal <= 32 MB: %s\n",
                    peak.end, peak.mb, kGarbageLines, peak.mb <= 32 ? "met" : "not met");
    return 0;
}
