/*
 * Exercises the registry through its static functions against a folder of plain files. Each test
 * sets up a LoopbackEnv first, because the registry finds its folder and the local device's name
 * and id through environment variables. Some tests write files by hand and read them back through
 * the registry. Others publish through it and check the file, the path or the value that comes
 * back.
 */
#include "LoopbackEnv.h"
#include "platform/link/LoopbackRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pivora::platform;
using pivora::test::LoopbackEnv;

namespace {

const QUuid kService(QStringLiteral("70ABD09F-28EF-478E-A52B-BE0BFE2CF82B"));

// An ASSERT here leaves only this helper, so the calling test carries on after a failed open and
// its own checks fail later.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(LoopbackRegistry, RootFollowsSettingAndFallsBackToRuntimeFolder) {
    LoopbackEnv env;
    EXPECT_EQ(LoopbackRegistry::rootPath(), QDir(env.path()).absolutePath());
    env.unset("PIVORA_LOOPBACK_DIR");
    QTemporaryDir runtime;
    env.set("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    EXPECT_EQ(LoopbackRegistry::rootPath(), runtime.path() + "/pivora-loopback");
    // Only rootPath() has run since the temporary folder was made, so it must create the subfolder
    // as well as name it.
    EXPECT_TRUE(QDir(runtime.path() + "/pivora-loopback").exists());
}

// Entries written by hand, as an outside script would, in the documented layout.
TEST(LoopbackRegistry, ListsScriptWrittenDevicesAndSkipsDeadOrForeignEntries) {
    LoopbackEnv env;
    const QString root = env.path();
    writeFile(root + "/phone.device", R"({"name":"Phone"})");
    // The test's own pid is certain to belong to a running process.
    writeFile(root + "/pc-2.device",
              R"({"name":"Other PC","pid":)" +
                  QByteArray::number(qint64(QCoreApplication::applicationPid())) + "}");
    // This pid lies far above the highest one Linux hands out, 4194304, so no process can hold it.
    writeFile(root + "/gone.device", R"({"name":"Gone","pid":2147483600})");
    writeFile(root + "/broken.device", "not json");
    writeFile(root + "/bad id.device", R"({"name":"Spaces"})");
    writeFile(root + "/phone." + LoopbackRegistry::uuidText(kService).toUtf8() + ".sdp", "{}");

    const auto devices = LoopbackRegistry::devices();
    // Of six files two remain, sorted by id rather than by time of writing. The ASSERT guards the
    // indexing below.
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].id, "pc-2");
    EXPECT_EQ(devices[0].name, "Other PC");
    EXPECT_EQ(devices[1].id, "phone");
    EXPECT_EQ(devices[1].name, "Phone");
}

TEST(LoopbackRegistry, ServiceAttributesRoundTripThroughHexJson) {
    LoopbackEnv env;
    // The literal is split because a hex escape takes every hex digit that follows, so "\x03abc"
    // would be read as one character.
    const SdpAttributes attributes{{0x100, QByteArray("\x25\x03"
                                                      "abc",
                                                      5)},
                                   {0x1, QByteArray()}};
    ASSERT_TRUE(LoopbackRegistry::publishService("cam", kService, attributes));
    EXPECT_EQ(LoopbackRegistry::serviceAttributes("cam", kService), attributes);

    QFile f(LoopbackRegistry::serviceFilePath("cam", kService));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Attribute ids become decimal keys, 0x100 giving "256", and the bytes 25 03 61 62 63 become
    // hex text. An empty value stays as an empty string.
    EXPECT_EQ(f.readAll(), R"({"attributes":{"1":"","256":"2503616263"}})");

    LoopbackRegistry::removeService("cam", kService);
    EXPECT_FALSE(LoopbackRegistry::serviceAttributes("cam", kService));
    EXPECT_FALSE(LoopbackRegistry::serviceAttributes("../cam", kService));
}

TEST(LoopbackRegistry, SocketPathsCarryTheDeviceId) {
    LoopbackEnv env;
    EXPECT_EQ(LoopbackRegistry::socketPath("cam", kService),
              env.path() + "/cam.70abd09f-28ef-478e-a52b-be0bfe2cf82b.sock");
    EXPECT_EQ(LoopbackRegistry::deviceIdFromSocketPath(LoopbackRegistry::peerSocketPath("me")),
              "me");
    EXPECT_EQ(
        LoopbackRegistry::deviceIdFromSocketPath(LoopbackRegistry::socketPath("cam", kService)),
        "cam");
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
    // A slash would split the id into folders in a file name, so a generated id takes its place.
    env.set("PIVORA_LOOPBACK_ID", "no/slash");
    EXPECT_TRUE(LoopbackRegistry::localDeviceId().startsWith("pivora-"));
}
