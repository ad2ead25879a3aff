// A peer that floods garbage lines and does not read the "BAD" replies: each link end holds
// little more than the replies' bytes, and what the peer reads afterwards is every reply, whole
// and in order.
#include "EventLog.h"
#include "LoopbackEnv.h"
#include "PhonePeer.h"
#include "link/BluetoothService.h"
#include "link/BluetoothServiceServer.h"
#include "platform/devices/DeviceInformation.h"
#include "protocol/BluetoothServiceHelper.h"

#include <QFile>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace pivora;
using namespace pivora::test;

namespace {

// Enough that an unread reply costing more than a few bytes shows plainly, and few enough that
// every reply fits the backlog, so all of them must reach the peer once it reads. (The flood
// past the backlog's cap is the link benchmark's.)
constexpr int kGarbageLines = 300'000;
constexpr qint64 kBound = 32'000'000;

// What the process holds. Under AddressSanitizer freed blocks wait in its quarantine and count
// as resident, so the allocator's live bytes stand in for the resident size there.
class HeldMemory {
public:
    HeldMemory() {
#if defined(__SANITIZE_ADDRESS__)
        idle = qint64(__sanitizer_get_current_allocated_bytes());
        sampler = std::thread([this] {
            while (!stop) {
                const qint64 now = qint64(__sanitizer_get_current_allocated_bytes());
                peak = std::max(peak.load(), now);
                std::this_thread::sleep_for(1ms);
            }
        });
#else
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // VmHWM restarts from here
        idle = statusBytes("VmRSS:");
#endif
    }
    ~HeldMemory() {
        finish();
    }
    // The peak since construction, above what was held then.
    qint64 peakAboveIdle() {
        finish();
#if defined(__SANITIZE_ADDRESS__)
        return peak - idle;
#else
        return statusBytes("VmHWM:") - idle;
#endif
    }

private:
    void finish() {
        stop = true;
        if (sampler.joinable())
            sampler.join();
    }
    static qint64 statusBytes(const char* key) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(key))
                return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ')[0].toLongLong() *
                       1024;
        }
        return 0;
    }

    qint64 idle = 0;
    std::atomic<qint64> peak{0};
    std::atomic<bool> stop{false};
    std::thread sampler;
};

// The garbage, then `last`, which the link end reports.
QByteArray garbage(const std::string& last) {
    return QByteArray("junk\r\n").repeated(kGarbageLines) + QByteArray::fromStdString(last);
}

void flood(int fd, const QByteArray& all) {
    for (qsizetype at = 0; at < all.size();) {
        const ssize_t n = ::send(fd, all.constData() + at, size_t(all.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += n;
    }
}

// Reads what waited for the peer: one whole "BAD" line for each garbage line.
void expectEveryReply(int fd) {
    const QByteArray expected = QByteArray("BAD\r\n").repeated(kGarbageLines);
    QByteArray got;
    char chunk[65536];
    pollfd readable{fd, POLLIN, 0};
    while (got.size() < expected.size() && ::poll(&readable, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            break;
        got.append(chunk, n);
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "replies torn or out of order";
}

int connectTo(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(target.sun_path, native.constData(), size_t(native.size()));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)), 0);
    return fd;
}

} // namespace

TEST(UnreadReplies, ServerHoldsLittleMoreThanTheirBytes) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "cam");
    EventLog log;
    std::atomic<bool> reached{false};
    BluetoothServiceServer server;
    server.ServiceEvent.add(log.handler<BluetoothServiceServer>());
    server.ActionEvent.add(
        [&](BluetoothServiceServer*, const BluetoothServiceActionArgs&) { reached = true; });
    server.InitializeServer();
    ASSERT_TRUE(log.waitForCount(1));
    const int fd = connectTo(platform::LoopbackRegistry::socketPath("cam", serviceUuid()));
    ASSERT_TRUE(log.waitForCount(2));
    ASSERT_TRUE(waitUntil([&] { return server.IsConnected(); }));

    const QByteArray lines = garbage(
        *BluetoothServiceHelper::BuildRemoteCommand(2001, 3011, 1001, "video", -100003, 4000));
    HeldMemory memory;
    std::thread phone(flood, fd, std::cref(lines));
    const bool done = waitUntil([&] { return reached.load(); }, 150s);
    phone.join();
    ASSERT_TRUE(done);
    EXPECT_LE(memory.peakAboveIdle(), kBound);
    expectEveryReply(fd);
    EXPECT_TRUE(server.IsConnected());
    server.Disconnect();
    ::close(fd);
}

TEST(UnreadReplies, ClientHoldsLittleMoreThanTheirBytes) {
    LoopbackEnv env;
    publishDevice("phone", "Phone");
    writeEntry(platform::LoopbackRegistry::serviceFilePath("phone", serviceUuid()),
               R"({"attributes":{"256":")" + nameRecord().toHex() + R"("}})");
    const QString path = platform::LoopbackRegistry::socketPath("phone", serviceUuid());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    EventLog log;
    BluetoothService client;
    client.ServiceEvent.add(log.handler<BluetoothService>());
    client.Connect(std::make_shared<DeviceDisplayItem>(
        platform::DeviceInformation::create("loopback:phone", "Phone", {}, QString())));
    int fd = -1;
    ASSERT_TRUE(waitUntil([&] {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return fd >= 0;
    }));
    ::close(listener);
    ASSERT_TRUE(log.waitForCount(1));

    const QByteArray lines = garbage(
        *BluetoothServiceHelper::BuildRemoteCommand(2002, 3005, 1007, "done", -100027, 4002));
    HeldMemory memory;
    std::thread phone(flood, fd, std::cref(lines));
    const bool done = waitUntil([&] { return log.has("done"); }, 150s);
    phone.join();
    ASSERT_TRUE(done);
    EXPECT_LE(memory.peakAboveIdle(), kBound);
    expectEveryReply(fd);
    EXPECT_TRUE(client.IsConnected());
    client.Disconnect();
    ::close(fd);
    EXPECT_TRUE(waitUntil([&] { return log.has("Connection lost."); }));
}
