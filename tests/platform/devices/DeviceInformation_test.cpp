/*
 * Checks the device handle: copies share one device, updates apply only to a matching id, and a
 * null handle does nothing. The glyph tests run against a temporary icon theme, which the fixture
 * installs for the whole process and takes out again afterwards. A glyph comes back as encoded
 * bytes from a task, which the tests first run to its end and then read, decoding it where pixels
 * matter.
 */
#include "platform/devices/DeviceInformation.h"
#include "support/QtTestSupport.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace pivora::platform;
using namespace pivora::test;

namespace {

DeviceInformation phone() {
    return DeviceInformation::create(
        QStringLiteral("/org/bluez/hci0/dev_01"), QStringLiteral("Phone"),
        {{DeviceProperty::IsConnected, false}}, QStringLiteral("phone"));
}

// An icon theme with one icon, "phone", a solid colour; nothing else to fall back on.
class GlyphTest : public ::testing::Test {
protected:
    // Builds the theme on disk first and switches to it last. The theme settings are global to the
    // process, so the old ones are saved here for TearDown() to put back.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir root(dir.path());
        // Creates the parent directories too, so index.theme can be written into the theme's root
        // next.
        root.mkpath(QStringLiteral("glyph-test/32x32/devices"));
        QFile index(root.filePath(QStringLiteral("glyph-test/index.theme")));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        // The index has to list the directory, or the icon in it would not be found by name.
        index.write("[Icon Theme]\nName=glyph-test\nDirectories=32x32/devices\n\n"
                    "[32x32/devices]\nSize=32\nType=Fixed\n");
        index.close();
        QImage red(32, 32, QImage::Format_ARGB32);
        red.fill(QColor(200, 10, 10));
        ASSERT_TRUE(red.save(root.filePath(QStringLiteral("glyph-test/32x32/devices/phone.png"))));
        savedPaths = QIcon::themeSearchPaths();
        savedTheme = QIcon::themeName();
        QIcon::setThemeSearchPaths({dir.path()});
        QIcon::setThemeName(QStringLiteral("glyph-test"));
    }
    void TearDown() override {
        QIcon::setThemeSearchPaths(savedPaths);
        QIcon::setThemeName(savedTheme);
    }

    // Gives a null image if the bytes are not a PNG, which the callers can test for.
    static QImage decoded(const QByteArray& png) { return QImage::fromData(png, "PNG"); }

    QTemporaryDir dir;
    QStringList savedPaths;
    QString savedTheme;
};

} // namespace

TEST(DeviceInformationTest, CopiesShareOneDeviceAndUpdatesMergeByIdOnly) {
    const DeviceInformation original = phone();
    DeviceInformation copy = original;
    EXPECT_EQ(copy, original);

    copy.Update({QStringLiteral("/org/bluez/hci0/dev_02"),
                 {{DeviceProperty::Name, QStringLiteral("Other")}}});
    EXPECT_EQ(original.Name(), QStringLiteral("Phone")) << "an update for another id applied";

    // Written through the copy and read through the original, which shows the shared state. The
    // invalid QVariant is a removal: the icon name disappears from the properties and IconName()
    // becomes empty, while the other two keys are set.
    copy.Update({original.Id(),
                 {{DeviceProperty::Name, QStringLiteral("Renamed")},
                  {DeviceProperty::IsConnected, true},
                  {DeviceProperty::IconName, QVariant()}}});
    EXPECT_EQ(original.Name(), QStringLiteral("Renamed"));
    EXPECT_EQ(original.Properties().value(DeviceProperty::IsConnected), QVariant(true));
    EXPECT_FALSE(original.Properties().contains(DeviceProperty::IconName));
    EXPECT_TRUE(original.IconName().isEmpty());

    // Same id but a separate create(), so a separate device.
    const DeviceInformation twin = DeviceInformation::create(original.Id(), {}, {}, {});
    EXPECT_FALSE(twin == original) << "equality is identity, not equal ids";
}

TEST(DeviceInformationTest, NullHandleIsInert) {
    DeviceInformation none;
    EXPECT_TRUE(none.isNull());
    none.Update({QString(), {{DeviceProperty::Name, QStringLiteral("x")}}});
    EXPECT_TRUE(none.Name().isEmpty());
    // Even without a device the task must finish, with empty bytes, and not hang whoever awaits
    // it.
    auto task = none.GetGlyphThumbnailAsync();
    ASSERT_TRUE(runTask(task));
    EXPECT_TRUE(QCoro::waitFor(task).isEmpty());
}

TEST_F(GlyphTest, ThemeIconWhenPresentElseDrawnMark) {
    struct Row {
        QString icon;
        // The theme's icon is one solid colour, so a single pixel tells it from the drawn mark,
        // which is (30, 111, 217) at this spot. An unknown icon name and an empty one both end at
        // the mark.
        QColor expectedAt4x16;
    } rows[] = {
        {QStringLiteral("phone"), QColor(200, 10, 10)},
        {QStringLiteral("no-such-icon"), QColor(0x1e, 0x6f, 0xd9)},
        {QString(), QColor(0x1e, 0x6f, 0xd9)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.icon.toStdString());
        // The handle is a temporary that dies with this statement, so the task itself must keep
        // whatever it still needs.
        auto task =
            DeviceInformation::create(QStringLiteral("id"), QStringLiteral("n"), {}, row.icon)
                .GetGlyphThumbnailAsync();
        ASSERT_TRUE(runTask(task));
        const QImage image = decoded(QCoro::waitFor(task));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(DeviceInformation::GlyphSize, DeviceInformation::GlyphSize));
        EXPECT_EQ(image.pixelColor(4, 16).rgb(), row.expectedAt4x16.rgb());
    }
}

// Asks for a glyph from a worker thread and checks both that it renders and that the awaiting
// coroutine continues on that worker, not on the GUI thread.
TEST_F(GlyphTest, RendersFromAThreadOtherThanTheGuiThread) {
    QThread worker;
    worker.start();
    QObject context;
    // invokeMethod() runs the lambda in the thread its context object lives in, so the move sends
    // the request to the worker's event loop.
    context.moveToThread(&worker);
    std::atomic<bool> done{false};
    QByteArray png;
    QThread* resumedOn = nullptr;
    QMetaObject::invokeMethod(&context, [&] {
        pivora::platform::DeviceInformation info = phone();
        // The frame outlives this lambda; it only touches the test's locals, which wait for it.
        [](DeviceInformation info, QByteArray* out, QThread** thread,
           std::atomic<bool>* flag) -> QCoro::Task<> {
            *out = co_await info.GetGlyphThumbnailAsync();
            *thread = QThread::currentThread();
            // Set last, so that once the test sees the flag, the bytes and the thread pointer have
            // been written.
            flag->store(true);
        }(info, &png, &resumedOn, &done);
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    worker.quit();
    // Joins the worker before the locals it writes to, and the context object living in it, go out
    // of scope.
    worker.wait();
    EXPECT_EQ(resumedOn, &worker);
    EXPECT_EQ(decoded(png).pixelColor(16, 16).rgb(), QColor(200, 10, 10).rgb());
}

// The theme does have a "phone" icon, yet the loader's bytes come back unchanged. They are not an
// image, so they cannot have been decoded on the way.
TEST_F(GlyphTest, CustomLoaderReplacesTheTheme) {
    auto info = DeviceInformation::create(
        QStringLiteral("id"), QStringLiteral("n"), {}, QStringLiteral("phone"),
        [](QString icon) -> QCoro::Task<QByteArray> { co_return icon.toUtf8() + "-bytes"; });
    auto task = info.GetGlyphThumbnailAsync();
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(QCoro::waitFor(task), QByteArray("phone-bytes"));
}
