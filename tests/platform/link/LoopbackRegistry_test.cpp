/*
 * Checks the loopback registry, which announces devices and services as files in one folder,
 * through its public calls and through the files themselves. Every test first makes a LoopbackEnv,
 * whose folder the registry then takes as its root, and steers the rest with environment settings.
 * A changed setting counts from the next registry call, so several tests switch settings halfway.
 * Entries come from the registry, from files written by hand or from a second process, and the
 * tests compare what is listed with what lies on disk.
 */
#include "LoopbackEnv.h"
#include "platform/link/LinkError.h"
#include "platform/link/LoopbackRegistry.h"
#include "platform/link/RfcommServer.h"
#include "support/OtherUser.h"
#include "support/QtTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pivora::platform;
using namespace pivora::test;

namespace {

const QUuid kService(QStringLiteral("70ABD09F-28EF-478E-A52B-BE0BFE2CF82B"));

// A failed ASSERT here only leaves this helper; the calling test carries on and fails at its own
// checks. The bytes are on disk once the function returns, because the QFile closes as it goes out
// of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(LoopbackRegistry, RootFollowsSettingAndFallsBackToRuntimeFolder) {
    LoopbackEnv env;
    EXPECT_EQ(LoopbackRegistry::rootPath(), QDir(env.path()).absolutePath());
    // The explicit folder outranks the runtime folder, so it has to be unset before
    // XDG_RUNTIME_DIR can show any effect.
    env.unset("PIVORA_LOOPBACK_DIR");
    QTemporaryDir runtime;
    env.set("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    EXPECT_EQ(LoopbackRegistry::rootPath(), runtime.path() + "/pivora-loopback");
    // The test never makes this folder: asking for the root path creates it.
    EXPECT_TRUE(QDir(runtime.path() + "/pivora-loopback").exists());

    // No runtime folder: a private one of our own in the temporary folder.
    env.unset("XDG_RUNTIME_DIR");
    SharedFolder shared;
    // With both settings gone the temporary folder decides, so TMPDIR is pointed at a folder of
    // this test's own.
    env.set("TMPDIR", QFile::encodeName(shared.path()));
    // The name carries the effective user id, for example pivora-1000 for user 1000, which keeps
    // users apart in a shared temporary folder.
    const QString own = shared.filePath(QStringLiteral("pivora-%1").arg(::geteuid()));
    EXPECT_EQ(LoopbackRegistry::rootPath(), own + "/pivora-loopback");
    struct stat folder {};
    // lstat describes the entry itself, so a symbolic link would not pass for the folder it points
    // to. The mask below drops the file type bits and leaves the permissions: owner only.
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &folder), 0);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// Another user made the fallback folder first, open to all, to put their own socket where
// camera mode's would be and have phones reach them.
TEST(LoopbackRegistry, AFallbackFolderAnotherUserMadeIsRefused) {
    const auto nobody = OtherUser::nobody();
    if (!nobody)
        GTEST_SKIP() << OtherUser::kSkipReason;
    LoopbackEnv env;
    env.unset("PIVORA_LOOPBACK_DIR");
    env.unset("XDG_RUNTIME_DIR");
    env.set("PIVORA_LOOPBACK_ID", "cam");
    SharedFolder shared;
    env.set("TMPDIR", QFile::encodeName(shared.path()));
    const QString own = shared.filePath(QStringLiteral("pivora-%1").arg(::geteuid()));
    const QByteArray folder = QFile::encodeName(own);
    const QByteArray loopback = folder + "/pivora-loopback";
    // mkdir's mode is cut by the umask (0777 under umask 022 gives 0755), so chmod follows to
    // really open both folders to all. The lambda's result comes back through run: 0 when all four
    // calls worked, otherwise 2.
    ASSERT_EQ(nobody->run([&] {
        return ::mkdir(folder.constData(), 0777) == 0 && ::chmod(folder.constData(), 0777) == 0 &&
                       ::mkdir(loopback.constData(), 0777) == 0 &&
                       ::chmod(loopback.constData(), 0777) == 0
                   ? 0
                   : 2;
    }),
              0);

    // rootPath reports the refusal by throwing, with the folder's path in the text. The calls
    // after this block meet the same refusal but turn it into their own failure results: an empty
    // list, false, or a LinkError out of the bind task.
    try {
        LoopbackRegistry::rootPath();
        ADD_FAILURE() << "the other user's folder was taken";
    } catch (const LinkError& error) {
        EXPECT_TRUE(QString::fromLocal8Bit(error.what()).contains(own)) << error.what();
    }
    EXPECT_TRUE(LoopbackRegistry::devices().isEmpty());
    EXPECT_FALSE(LoopbackRegistry::publishLocalDevice());
    EXPECT_FALSE(LoopbackRegistry::publishService("cam", kService, {}));
    auto listener = StreamSocketListener::create();
    EXPECT_TRUE(drive(listener->BindServiceNameAsync(LoopbackRegistry::uuidText(kService),
                                                     SocketProtectionLevel::PlainSocket))
                    .threw<LinkError>());
    EXPECT_TRUE(QDir(QString::fromLocal8Bit(loopback)).isEmpty()) << "wrote into their folder";

    // The user's own choice of folder is the way out.
    QTemporaryDir chosen;
    env.set("PIVORA_LOOPBACK_DIR", QFile::encodeName(chosen.path()));
    EXPECT_TRUE(LoopbackRegistry::publishLocalDevice());
}

// Entries written by hand, as an outside script would, in the documented layout.
TEST(LoopbackRegistry, ListsScriptWrittenDevicesAndSkipsDeadOrForeignEntries) {
    LoopbackEnv env;
    const QString root = env.path();
    // No pid is given, so there is no process to check and the entry counts as present. The next
    // one names this test's own process, which is certainly running.
    writeFile(root + "/phone.device", R"({"name":"Phone"})");
    writeFile(root + "/pc-2.device",
              R"({"name":"Other PC","pid":)" +
                  QByteArray::number(qint64(QCoreApplication::applicationPid())) + "}");
    // This pid fits a signed 32-bit number but lies far above the highest pid Linux hands out, so
    // no running process can have it.
    writeFile(root + "/gone.device", R"({"name":"Gone","pid":2147483600})");
    writeFile(root + "/broken.device", "not json");
    writeFile(root + "/bad id.device", R"({"name":"Spaces"})");
    // A service file starts with the device's id too; it must not make phone appear a second time.
    writeFile(root + "/phone." + LoopbackRegistry::uuidText(kService).toUtf8() + ".sdp", "{}");

    const auto devices = LoopbackRegistry::devices();
    ASSERT_EQ(devices.size(), 2);
    // The order does not follow the writing: phone was written first, yet pc-2 leads, as it sorts
    // lower.
    EXPECT_EQ(devices[0].id, "pc-2");
    EXPECT_EQ(devices[0].name, "Other PC");
    EXPECT_EQ(devices[1].id, "phone");
    EXPECT_EQ(devices[1].name, "Phone");
}

TEST(LoopbackRegistry, ServiceAttributesRoundTripThroughHexJson) {
    LoopbackEnv env;
    // The literal is split because a hex escape takes every hex digit that follows, and "abc"
    // would be swallowed by \x03. The explicit length of 5 covers two escaped bytes and three
    // letters. The second attribute checks that an empty value survives.
    const SdpAttributes attributes{{0x100, QByteArray("\x25\x03"
                                                      "abc",
                                                      5)},
                                   {0x1, QByteArray()}};
    ASSERT_TRUE(LoopbackRegistry::publishService("cam", kService, attributes));
    EXPECT_EQ(LoopbackRegistry::serviceAttributes("cam", kService), attributes);

    QFile f(LoopbackRegistry::serviceFilePath("cam", kService));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Attribute ids become decimal text, so 0x100 is "256", and values become two hex digits a
    // byte. Keys sort as strings, which puts "1" first although it was given second.
    EXPECT_EQ(f.readAll(), R"({"attributes":{"1":"","256":"2503616263"}})");

    LoopbackRegistry::removeService("cam", kService);
    EXPECT_FALSE(LoopbackRegistry::serviceAttributes("cam", kService));
    EXPECT_FALSE(LoopbackRegistry::serviceAttributes("../cam", kService));
}

TEST(LoopbackRegistry, SocketPathsCarryTheDeviceId) {
    LoopbackEnv env;
    // The UUID is lower case and without braces in file names, though kService was written in
    // capitals.
    EXPECT_EQ(LoopbackRegistry::socketPath("cam", kService),
              env.path() + "/cam.70abd09f-28ef-478e-a52b-be0bfe2cf82b.sock");
    EXPECT_EQ(LoopbackRegistry::deviceIdFromSocketPath(LoopbackRegistry::peerSocketPath("me")),
              "me");
    EXPECT_EQ(
        LoopbackRegistry::deviceIdFromSocketPath(LoopbackRegistry::socketPath("cam", kService)),
        "cam");
    // A path that is not one of the registry's sockets gives an empty id rather than an error.
    EXPECT_EQ(LoopbackRegistry::deviceIdFromSocketPath("/tmp/x.txt"), "");
    EXPECT_EQ(LoopbackRegistry::deviceIdFromSocketPath(""), "");
}

TEST(LoopbackRegistry, LocalDeviceIsPublishedUnderItsSettings) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "pc-a");
    env.set("PIVORA_LOOPBACK_NAME", "Desk PC");
    ASSERT_TRUE(LoopbackRegistry::publishLocalDevice());
    const auto me = LoopbackRegistry::device("pc-a");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->name, "Desk PC");
    // A slash cannot be part of a file name, so this id is passed over for a generated one; only
    // its prefix is checked.
    env.set("PIVORA_LOOPBACK_ID", "no/slash");
    EXPECT_TRUE(LoopbackRegistry::localDeviceId().startsWith("pivora-"));
}

// Another instance on the link, in a process of its own, and what its end leaves behind.
TEST(LoopbackRegistry, ACleanExitRemovesItsOwnDeviceEntryOnly) {
    struct Case {
        const char* name;
        const char* end; // how the instance ends
        bool takenOver;  // another instance publishes the same id before that
        bool entryLeft;  // the file is still there afterwards
    };
    for (const Case& c :
         {Case{"clean exit", "exit", false, false}, Case{"killed", "kill", false, true},
          Case{"clean exit after another took its id", "exit", true, true}}) {
        SCOPED_TRACE(c.name);
        LoopbackEnv env;
        env.set("PIVORA_LOOPBACK_ID", "pc-b");
        env.set("PIVORA_LOOPBACK_NAME", "Other PC");
        QProcess other;
        // The child inherits the environment as it stands now, so the id and name must be set
        // before this.
        other.start(PIVORA_LOOPBACK_PUBLISHER, {});
        // The child prints only after publishing, so once the line has arrived its entry can be
        // looked up without polling.
        ASSERT_TRUE(other.waitForReadyRead(30000)) << other.readAllStandardError().constData();
        ASSERT_EQ(other.readAllStandardOutput(), "published\n");
        ASSERT_TRUE(LoopbackRegistry::device("pc-b"));
        // Publishing under the same id replaces the child's entry with this process's. When the
        // child then exits cleanly, it must leave the file alone, because the entry is no longer
        // its own.
        if (c.takenOver) {
            env.set("PIVORA_LOOPBACK_NAME", "This PC");
            ASSERT_TRUE(LoopbackRegistry::publishLocalDevice());
        }
        other.write(QByteArray(c.end) + "\n");
        // Waiting also reaps the child, so its pid no longer names a process when the entry is
        // looked up.
        ASSERT_TRUE(other.waitForFinished(30000));
        // The file and the listing are checked apart: after a kill nothing has tidied up, so the
        // file remains, yet the device is not listed because its process is gone.
        EXPECT_EQ(QFile::exists(LoopbackRegistry::deviceFilePath("pc-b")), c.entryLeft);
        if (c.takenOver)
            EXPECT_EQ(LoopbackRegistry::device("pc-b")->name, "This PC");
        else
            EXPECT_FALSE(LoopbackRegistry::device("pc-b")) << "a dead instance is not listed";
    }
}

// A killed instance's entry is replaced by the next instance under its id.
TEST(LoopbackRegistry, ADeadInstancesEntryIsReplacedByTheNextOne) {
    LoopbackEnv env;
    env.set("PIVORA_LOOPBACK_ID", "pc-c");
    writeFile(LoopbackRegistry::deviceFilePath("pc-c"), R"({"name":"Gone","pid":2147483600})");
    // The file exists at this point; it is the dead pid that hides it. Publishing below must
    // therefore not take an existing file to mean that the id is in use.
    EXPECT_FALSE(LoopbackRegistry::device("pc-c"));
    env.set("PIVORA_LOOPBACK_NAME", "Back again");
    ASSERT_TRUE(LoopbackRegistry::publishLocalDevice());
    EXPECT_EQ(LoopbackRegistry::device("pc-c")->name, "Back again");
}
