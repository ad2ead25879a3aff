// Camera mode in a process of its own, as a second PC would run it: the e2e camera host (the
// app's App, Frame and camera page) on BlueZ, serving on the camera controller, with its own
// runtime and Pictures folders. It prints "status: <text>" for each text of its status line and
// "page" for each new page. Test thread only; ended by SIGTERM when destroyed.
#pragma once

#include "VmStack.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

namespace pivora::test::vm {

class CameraHost {
public:
    // `camera`: "device" for vivid, "test" for the test camera (at `formats`, when given).
    explicit CameraHost(const QString& camera = QStringLiteral("device"),
                        const QString& formats = QString()) {
        QDir().mkpath(pictures());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("PIVORA_LINK"), QStringLiteral("bluez"));
        env.insert(QStringLiteral("PIVORA_BLUEZ_ADAPTER"), Stack::get().cameraAdapter);
        env.insert(QStringLiteral("PIVORA_CAMERA"), camera);
        if (!formats.isEmpty())
            env.insert(QStringLiteral("PIVORA_TEST_CAMERA_FORMATS"), formats);
        env.insert(QStringLiteral("PIVORA_PICTURES_DIR"), pictures());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
        process.start(QStringLiteral(PIVORA_CAMERA_HOST), {});
        EXPECT_TRUE(process.waitForStarted(20000));
    }
    // Ended as the session ends an app, so it leaves the adapter as it found it; killed if that
    // hangs.
    ~CameraHost() {
        process.terminate();
        if (!process.waitForFinished(30000)) {
            ADD_FAILURE() << "camera mode did not end on SIGTERM";
            process.kill();
            process.waitForFinished(20000);
        }
    }
    CameraHost(const CameraHost&) = delete;
    CameraHost& operator=(const CameraHost&) = delete;

    // Only what was printed from `from` on counts.
    bool waitForStatus(const QByteArray& text, std::chrono::milliseconds deadline = 60s,
                       qsizetype from = 0) {
        return waitUntil([&] { return output.indexOf("status: " + text, from) >= 0; }, deadline);
    }
    bool listening(std::chrono::milliseconds deadline = 60s, qsizetype from = 0) {
        return waitForStatus("Ready to be connected, listening...", deadline, from);
    }
    // Listening and previewing: the server may be up before the camera, and a phone that comes
    // before the preview gets no frames for its whole link.
    bool ready(std::chrono::milliseconds deadline = 60s) {
        return listening(deadline) &&
               waitForStatus("Camera started. Connect camera by using android app.", deadline);
    }
    // Its threads' stacks, for a failure that finds it stuck (gdb, when the machine has it).
    QByteArray threads() {
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start(QStringLiteral("gdb"),
                  {QStringLiteral("-p"), QString::number(process.processId()),
                   QStringLiteral("-batch"), QStringLiteral("-ex"),
                   QStringLiteral("thread apply all bt 25")});
        gdb.waitForFinished(60000);
        QByteArray stacks = "its threads:\n";
        for (const QByteArray& line : gdb.readAll().split('\n'))
            if (line.startsWith("Thread") || line.startsWith('#'))
                stacks += line + '\n';
        return stacks;
    }
    int pages() const { return int(output.count("page\n")); }
    QString pictures() const { return dir.filePath(QStringLiteral("Pictures")); }
    QStringList saved(const QString& suffix) const {
        return QDir(pictures()).entryList({QStringLiteral("*") + suffix}, QDir::Files, QDir::Name);
    }

    QTemporaryDir runtime;
    QTemporaryDir dir;
    QProcess process;
    QByteArray output;
};

} // namespace pivora::test::vm
