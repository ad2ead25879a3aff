// Camera mode's sessions on the real RFCOMM socket: twenty phones that connect, take frames and
// hang up, each hang-up reloading the camera page. Every listener's accept must end with its
// link, nothing may stay blocked in one, and threads and open files stay level.
#include "CameraPageFixture.h"
#include "RfcommPeer.h"
#include "VmStack.h"

#include <QFile>

using namespace pivora;
using namespace pivora::test;
using namespace pivora::test::vm;

namespace {

constexpr int kSessions = 20;

// Threads of this process blocked in accept() or accept4(), as /proc tells their system calls.
int threadsInAccept() {
    int blocked = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile syscall(tasks.filePath(task) + QStringLiteral("/syscall"));
        if (!syscall.open(QIODevice::ReadOnly))
            continue;
        const QByteArray number = syscall.readAll().split(' ').value(0).trimmed();
        if (number == "43" || number == "288") // x86-64 accept, accept4
            ++blocked;
    }
    return blocked;
}

class CameraSessions : public CameraPageTest {
protected:
    CameraSessions() {
        env.set("PIVORA_LINK", "bluez");
        env.set("PIVORA_BLUEZ_ADAPTER", Stack::get().cameraAdapter.toUtf8());
        env.set("PIVORA_TEST_CAMERA_FORMATS", "320x240@15/1:YUY2");
    }
    void SetUp() override { PIVORA_REQUIRE_VM_STACK(); }
    void TearDown() override {
        CameraPageTest::TearDown();
        if (Stack::get().present())
            setDiscoverable(Stack::get().cameraAdapter, false);
    }
};

} // namespace

TEST_F(CameraSessions, TwentyPhonesComeTakeFramesAndGoWhileThePageReloads) {
    showStarted();
    int threads = 0, files = 0;
    for (int session = 0; session < kSessions; ++session) {
        SCOPED_TRACE(session);
        CameraModePage* current = page();
        const int channel = cameraChannel(60s);
        ASSERT_GT(channel, 0) << "camera mode does not listen";
        phone = rfcommPhone(channel);
        ASSERT_TRUE(phone->connected);
        ASSERT_TRUE(
            waitUntil([&] { return current->server()->DeviceStatus() == Status::Connected; }, 30s));
        messages.clear();
        ASSERT_TRUE(waitForFrames(2, 30s))
            << "the phone has " << messages.size() << " messages and " << peer().received.size()
            << " bytes in part; previewing: " << current->previewer()->IsPreviewing()
            << "; the page showed: " << history.of(current).join(QStringLiteral(" | ")).toStdString();
        // One phone per server: its listener is closed and its accept has ended.
        EXPECT_TRUE(
            waitUntil([&] { return listeningChannels(Stack::get().cameraAddress).isEmpty(); }));
        EXPECT_EQ(threadsInAccept(), 0);

        phone.reset(); // the phone hangs up
        ASSERT_TRUE(waitUntil([&] { return page() != current && status() == kStarted; }, 60s))
            << status().toStdString();
        if (session == 1) { // past what the first sessions set up once
            threads = threadCount();
            files = openFiles();
        }
    }
    EXPECT_LE(threadCount(), threads + 2);
    EXPECT_LE(openFiles(), files + 2);

    // Left while it listens: the listener goes, and nothing stays blocked in its accept.
    ASSERT_GT(cameraChannel(60s), 0);
    QPointer<platform::Frame> gone(frame);
    platform::Window::Current().setContent(nullptr);
    frame = nullptr;
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return listeningChannels(Stack::get().cameraAddress).isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return threadsInAccept() == 0; }));
}
