/*
 * Drives the loopback watcher against real registry files and checks the events it reports, the
 * ways its watch ends and the backend that the factory picks. A test writes or deletes device
 * files, then lets the recorder wait until an event of the wanted kind has come in. The recorder
 * is attached before Start(), so that the first listing is caught as well. The fixture names the
 * local device "me" before each test, and changes to the environment go through its LoopbackEnv.
 */
#include "WatcherRecorder.h"
#include "platform/devices/DeviceWatcherBluez.h"
#include "platform/devices/DeviceWatcherLoopback.h"
#include "platform/link/LoopbackEnv.h"
#include "platform/link/LoopbackRegistry.h"
#include "support/OtherUser.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pivora::platform;
using namespace pivora::test;
using Kind = WatcherEvent::Kind;

namespace {

// Writes a device entry as another instance would.
void publish(const QString& id, const QString& name, qint64 pid = ::getpid()) {
    // Opening for writing empties an existing file, so a second call with the same id rewrites the
    // entry in place. A failed ASSERT here leaves only this helper; the calling test runs on.
    QFile file(LoopbackRegistry::deviceFilePath(id));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QJsonDocument(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("pid"), pid}})
            .toJson());
}

class DeviceWatcherLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override { env.set("PIVORA_LOOPBACK_ID", "me"); }
    LoopbackEnv env;
};

} // namespace

TEST_F(DeviceWatcherLoopbackTest, ListsOtherInstancesAndFollowsTheRegistry) {
    ASSERT_TRUE(LoopbackRegistry::publishLocalDevice());
    publish(QStringLiteral("phone-a"), QStringLiteral("Phone A"));
    QProcess doomed;
    doomed.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(doomed.waitForStarted());
    // This entry belongs to the sleeping child, which can be killed later; the others carry the
    // test's own pid and stay alive.
    publish(QStringLiteral("phone-b"), QStringLiteral("Phone B"), doomed.processId());

    WatcherRecorder recorder;
    DeviceWatcherLoopback watcher;
    recorder.attach(watcher);
    watcher.Start();
    ASSERT_TRUE(recorder.waitFor(Kind::EnumerationCompleted));
    auto events = recorder.events();
    ASSERT_EQ(events.size(), 3) << "this instance's own entry must not be listed";
    EXPECT_EQ(events[0].id, QStringLiteral("loopback:phone-a"));
    EXPECT_EQ(events[0].name, QStringLiteral("Phone A"));
    EXPECT_EQ(events[0].properties.value(DeviceProperty::DeviceAddress),
              QVariant(QStringLiteral("phone-a")));
    EXPECT_EQ(events[0].properties.value(DeviceProperty::IsConnected), QVariant(false));
    EXPECT_EQ(events[1].id, QStringLiteral("loopback:phone-b"));
    EXPECT_EQ(events[2].kind, Kind::EnumerationCompleted);
    for (const WatcherEvent& e : events)
        EXPECT_EQ(e.thread, watcher.eventThread());
    // Without this, the wait for Added below would be met at once by the events of the first
    // listing.
    recorder.clear();

    publish(QStringLiteral("phone-c"), QStringLiteral("Phone C"));
    ASSERT_TRUE(recorder.waitFor(Kind::Added));
    EXPECT_EQ(recorder.events().last().id, QStringLiteral("loopback:phone-c"));

    publish(QStringLiteral("phone-a"), QStringLiteral("Phone A2"));
    ASSERT_TRUE(recorder.waitFor(Kind::Updated));
    // The whole map is compared, so an update that also repeated unchanged properties would fail.
    EXPECT_EQ(recorder.events().last().properties,
              (QVariantMap{{DeviceProperty::Name, QStringLiteral("Phone A2")}}));

    // An instance that dies leaves its file behind; it still leaves the list.
    doomed.kill();
    // Until it is waited for, a killed child remains a zombie and its pid still exists.
    doomed.waitForFinished();
    ASSERT_TRUE(recorder.waitFor(Kind::Removed));
    EXPECT_EQ(recorder.events().last().id, QStringLiteral("loopback:phone-b"));

    QFile::remove(LoopbackRegistry::deviceFilePath(QStringLiteral("phone-c")));
    // The count is two because the removal of phone-b is still in the record.
    ASSERT_TRUE(recorder.waitFor(Kind::Removed, 2));
    EXPECT_EQ(recorder.events().last().id, QStringLiteral("loopback:phone-c"));

    recorder.clear();
    watcher.Stop();
    ASSERT_TRUE(recorder.waitFor(Kind::Stopped));
    publish(QStringLiteral("phone-d"), QStringLiteral("Phone D"));
    // No event can be waited for here, so a late one gets some time to show up; the single event
    // left is Stopped.
    spinFor(300ms);
    EXPECT_EQ(recorder.events().size(), 1);
}

// The registry refuses the folder (another user made it); the watch ends instead of reading it.
TEST_F(DeviceWatcherLoopbackTest, ARefusedRegistryFolderAbortsTheWatch) {
    const auto nobody = OtherUser::nobody();
    if (!nobody)
        GTEST_SKIP() << OtherUser::kSkipReason;
    // With both variables gone, the registry folder is looked for under TMPDIR, where the test can
    // prepare it.
    env.unset("PIVORA_LOOPBACK_DIR");
    env.unset("XDG_RUNTIME_DIR");
    SharedFolder shared;
    env.set("TMPDIR", QFile::encodeName(shared.path()));
    const QByteArray folder =
        QFile::encodeName(shared.filePath(QStringLiteral("pivora-%1").arg(::geteuid())));
    // The folder bears this process's user id in its name but belongs to the other user. The exit
    // code tells a failed mkdir (2) from success (0).
    ASSERT_EQ(nobody->run([&] { return ::mkdir(folder.constData(), 0777) == 0 ? 0 : 2; }), 0);

    WatcherRecorder recorder;
    DeviceWatcherLoopback watcher;
    recorder.attach(watcher);
    watcher.Start();
    // The status is polled because an aborted watch reports no event, not even a completed
    // enumeration.
    EXPECT_TRUE(waitUntil([&] { return watcher.Status() == DeviceWatcherStatus::Aborted; }));
    EXPECT_TRUE(recorder.events().isEmpty());
}

TEST_F(DeviceWatcherLoopbackTest, SettingPicksTheBackend) {
    env.set("PIVORA_LINK", "loopback");
    EXPECT_NE(dynamic_cast<DeviceWatcherLoopback*>(DeviceWatcher::create().get()), nullptr);
    // Both backends are asked for in one process, so create() has to look at the setting on each
    // call.
    env.set("PIVORA_LINK", "bluez");
    EXPECT_NE(dynamic_cast<DeviceWatcherBluez*>(DeviceWatcher::create().get()), nullptr);
}
