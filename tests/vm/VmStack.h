// What the real-stack machine (tests/vm/guest) set up, as its variables tell: the two
// controllers, one serving camera mode and one playing the remote PC, paired with each other, and
// a few blocking BlueZ calls on the system bus for the tests to steer them. Test thread only.
#pragma once

#include "Mp4Decode.h"
#include "support/QtTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QString>
#include <gtest/gtest.h>

namespace pivora::test::vm {

struct Stack {
    QString cameraAdapter, cameraAddress; // e.g. "hci1", its Bluetooth address
    QString remoteAdapter, remoteAddress;
    QString cameraDevice; // the camera controller as the remote one knows it: a device path

    static const Stack& get() {
        static const Stack stack{qEnvironmentVariable("PIVORA_VM_CAMERA_ADAPTER"),
                                 qEnvironmentVariable("PIVORA_VM_CAMERA_ADDRESS"),
                                 qEnvironmentVariable("PIVORA_VM_REMOTE_ADAPTER"),
                                 qEnvironmentVariable("PIVORA_VM_REMOTE_ADDRESS"),
                                 qEnvironmentVariable("PIVORA_VM_CAMERA_DEVICE")};
        return stack;
    }
    bool present() const { return !cameraAdapter.isEmpty() && !remoteAdapter.isEmpty(); }
    static QString path(const QString& adapter) { return QStringLiteral("/org/bluez/") + adapter; }
};

// Skips the test outside the machine; the tier counts a skip as a failure.
#define PIVORA_REQUIRE_VM_STACK()                                                                  \
    do {                                                                                           \
        if (!::pivora::test::vm::Stack::get().present())                                           \
            GTEST_SKIP() << "needs the real-stack machine: run tests/vm/run";                      \
    } while (false)

inline QDBusMessage bluezCall(const QString& path, const QString& interface, const QString& method,
                              const QVariantList& args = {}, int timeoutMs = 10000) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), path, interface, method);
    call.setArguments(args);
    return QDBusConnection::systemBus().call(call, QDBus::Block, timeoutMs);
}

inline bool ok(const QDBusMessage& reply) {
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << reply.errorName().toStdString() << ": " << reply.errorMessage().toStdString();
    return reply.type() == QDBusMessage::ReplyMessage;
}

inline QVariant property(const QString& path, const QString& interface, const QString& name) {
    const QDBusMessage reply = bluezCall(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

inline bool setProperty(const QString& path, const QString& interface, const QString& name,
                        const QVariant& value) {
    return ok(bluezCall(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("Set"),
                        {interface, name, QVariant::fromValue(QDBusVariant(value))}));
}

inline bool adapterDiscoverable(const QString& adapter) {
    return property(Stack::path(adapter), QStringLiteral("org.bluez.Adapter1"),
                    QStringLiteral("Discoverable"))
        .toBool();
}

inline bool setDiscoverable(const QString& adapter, bool on) {
    return setProperty(Stack::path(adapter), QStringLiteral("org.bluez.Adapter1"),
                       QStringLiteral("Discoverable"), on);
}

// Pairs the remote controller with the camera one again and trusts it both ways, as the
// machine's set-up left them; the agent of tests/vm/bluez.py answers for both ends. The camera
// side forgets its old key first (kept, it fails the new pairing's authentication), and is
// discoverable meanwhile: with no paired device and not discoverable, BlueZ takes it off page
// scan and nothing can connect to it.
inline bool pairAgain() {
    struct Undiscoverable {
        ~Undiscoverable() { setDiscoverable(Stack::get().cameraAdapter, false); }
    } afterwards;
    setDiscoverable(Stack::get().cameraAdapter, true);
    const Stack& stack = Stack::get();
    const QString device = QStringLiteral("org.bluez.Device1");
    if (property(stack.cameraDevice, device, QStringLiteral("Paired")).toBool())
        return setProperty(stack.cameraDevice, device, QStringLiteral("Trusted"), true);
    const QString back = Stack::path(stack.cameraAdapter) + QStringLiteral("/dev_") +
                         QString(stack.remoteAddress).replace(QLatin1Char(':'), QLatin1Char('_'));
    bluezCall(Stack::path(stack.cameraAdapter), QStringLiteral("org.bluez.Adapter1"),
              QStringLiteral("RemoveDevice"), {QVariant::fromValue(QDBusObjectPath(back))});
    const QDBusMessage reply =
        bluezCall(stack.cameraDevice, device, QStringLiteral("Pair"), {}, 60000);
    if (reply.type() != QDBusMessage::ReplyMessage &&
        reply.errorName() != QStringLiteral("org.bluez.Error.AlreadyExists"))
        return ok(reply);
    return setProperty(stack.cameraDevice, device, QStringLiteral("Trusted"), true) &&
           waitUntil([&] { return property(back, device, QStringLiteral("Paired")).toBool(); },
                     20s) &&
           setProperty(back, device, QStringLiteral("Trusted"), true);
}

// The RFCOMM channels that sockets listen on for `address` (or for any adapter), as the kernel
// lists its RFCOMM sockets in debugfs: "source destination state channel" per socket.
inline QList<int> listeningChannels(const QString& address) {
    constexpr int kListening = 4; // BT_LISTEN
    QFile file(QStringLiteral("/sys/kernel/debug/bluetooth/rfcomm"));
    QList<int> channels;
    if (!file.open(QIODevice::ReadOnly))
        return channels;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4 || fields[2].toInt() != kListening)
            continue;
        const QString source = QString::fromLatin1(fields[0]);
        if (source.compare(address, Qt::CaseInsensitive) == 0 ||
            source == QStringLiteral("00:00:00:00:00:00"))
            channels << fields[3].toInt();
    }
    return channels;
}

// Keeps a copy of `file` in the results folder, where tests/vm/run's PIVORA_VM_KEEP finds it.
inline void keep(const QString& file) {
    const QString folder = qEnvironmentVariable("PIVORA_VM_ARTIFACTS");
    if (folder.isEmpty() || file.isEmpty())
        return;
    QDir().mkpath(folder);
    QFile::copy(file, folder + QLatin1Char('/') + QFileInfo(file).fileName());
}

// A recording from the vivid camera, kept and checked by decoding it: at `size`, with pictures
// and a sound track that has sound (the dummy microphone's).
inline void expectVividRecording(const QString& file, QSize size) {
    keep(file);
    const DecodedMp4 video = decodeMp4(file);
    ASSERT_TRUE(video.ok) << video.error << " after " << video.videoFrames << " frames";
    EXPECT_EQ(QSize(video.width, video.height), size);
    EXPECT_GE(video.videoFrames, 2);
    EXPECT_TRUE(video.hasAudio);
    EXPECT_NE(video.lastAudioPts, GST_CLOCK_TIME_NONE) << "the sound track has no sound";
}

// The threads and open files of this process.
inline int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}
inline int openFiles() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace pivora::test::vm
