// Start-up: the window's one frame, the remote page on the first real launch, later launches
// (in this process and from a second process), suspension and a page that cannot be built.
#include "LoopbackEnv.h"
#include "app/App.h"
#include "app/MainPage.h"
#include "platform/ui/Window.h"
#include "support/OtherUser.h"
#include "support/QtTestSupport.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

using namespace pivora;
using namespace pivora::test;
using platform::LaunchActivatedEventArgs;

namespace {

// Members are built in this order and destroyed in reverse, so env is in place before the App is
// built and outlasts it. The tests compare activation counts with absolute numbers, so each relies
// on a window that starts at zero.
struct AppLaunch : ::testing::Test {
    LoopbackEnv env;
    App app;
    platform::Window& window = platform::Window::Current();

    // Null both when the window has no content and when its content is not a Frame.
    platform::Frame* frame() const { return qobject_cast<platform::Frame*>(window.Content()); }
};

// The real binary in a session of its own (`runtime` is its XDG_RUNTIME_DIR), on the loopback
// link and the offscreen platform, its output collected in `output`.
void startApp(QProcess& app, const QTemporaryDir& runtime, QByteArray& output,
              const QStringList& arguments = {}) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("PIVORA_LOOPBACK_DIR", runtime.filePath("loopback"));
    environment.insert("PIVORA_LINK", "loopback");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_LOGGING_RULES", "pivora.app.debug=true");
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&app, &QProcess::readyRead, [&] { output += app.readAll(); });
    app.start(PIVORA_APP_BINARY, arguments);
}

} // namespace

TEST_F(AppLaunch, TheFirstLaunchShowsTheRemotePageInANewFrame) {
    app.OnLaunched(LaunchActivatedEventArgs{QStringLiteral("--anything \u200F\x01"), false});
    ASSERT_NE(frame(), nullptr);
    EXPECT_NE(qobject_cast<MainPage*>(frame()->Content()), nullptr);
    EXPECT_EQ(frame()->navigations(), 1);
    EXPECT_TRUE(window.isActivated());
    EXPECT_TRUE(window.widget()->isVisible());
}

// The icon is decoded once the user sees the page, not before its first frame.
TEST_F(AppLaunch, TheWindowGetsItsIconAfterItsFirstFrame) {
    ASSERT_TRUE(QGuiApplication::windowIcon().isNull());
    app.OnLaunched(LaunchActivatedEventArgs{{}, false});
    EXPECT_TRUE(QGuiApplication::windowIcon().isNull());
    ASSERT_TRUE(waitUntil([] { return !QGuiApplication::windowIcon().isNull(); }));
    EXPECT_TRUE(QGuiApplication::windowIcon().availableSizes().contains(QSize(128, 128)));
    EXPECT_FALSE(window.widget()->windowIcon().isNull());
}

TEST_F(AppLaunch, APrelaunchMakesTheFrameOnlyAndTheNextLaunchShowsThePage) {
    app.OnLaunched(LaunchActivatedEventArgs{{}, true});
    platform::Frame* made = frame();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Content(), nullptr);
    EXPECT_FALSE(window.isActivated());
    EXPECT_FALSE(window.widget()->isVisible());
    app.OnLaunched(LaunchActivatedEventArgs{{}, false});
    EXPECT_EQ(frame(), made) << "one frame for the process";
    EXPECT_NE(qobject_cast<MainPage*>(made->Content()), nullptr);
    EXPECT_TRUE(window.widget()->isVisible());
}

TEST_F(AppLaunch, ALaterLaunchOnlyActivatesTheWindow) {
    app.OnLaunched(LaunchActivatedEventArgs{{}, false});
    platform::Page* shown = frame()->Content();
    QMainWindow* widget = window.widget();
    widget->showMinimized();
    ASSERT_TRUE(waitUntil([&] { return widget->isMinimized(); }));
    app.OnLaunched(LaunchActivatedEventArgs{QStringLiteral("again"), false});
    EXPECT_EQ(frame()->Content(), shown);
    EXPECT_EQ(frame()->navigations(), 1);
    EXPECT_FALSE(widget->isMinimized());
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(waitUntil([&] { return widget->isActiveWindow(); }));
}

TEST_F(AppLaunch, SuspensionCompletesItsDeferralAndStopsNothing) {
    app.OnLaunched(LaunchActivatedEventArgs{{}, false});
    auto* page = qobject_cast<MainPage*>(frame()->Content());
    auto* connect = page->findChild<QAbstractButton*>("AppBarButtonConnect");
    // Starts discovery, so that there is a running watcher for the suspension to leave alone.
    connect->click();
    ASSERT_NE(page->watcher(), nullptr);
    bool completed = false;
    // Slots run in the order they were connected, so this one reads the deferral after the
    // handlers connected before it. If the signal never comes, completed stays false and the test
    // fails.
    QObject::connect(&app, &platform::Application::Suspending, &app,
                     [&](QObject*, const platform::SuspendingEventArgs& e) {
                         completed = e.SuspendingOperation.deferralCompleted();
                     });
    app.raiseSuspending();
    EXPECT_TRUE(completed);
    ASSERT_NE(page->watcher(), nullptr) << "discovery goes on";
    EXPECT_NE(page->watcher()->Status(), platform::DeviceWatcherStatus::Stopping);
}

// Needs no fixture: the handler is static and is called here with a null sender. An exception of
// another type escapes the catch and fails the test as well.
TEST(AppNavigation, AFailedNavigationRaisesTheLoadError) {
    try {
        App::OnNavigationFailed(nullptr, {QStringLiteral("pivora::CameraModePage"), {}});
        FAIL() << "nothing raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to load Page pivora::CameraModePage");
    }
}

// The real binary, twice in one user session: the second hands its launch over and exits; the
// first keeps its one window and page and launches again.
TEST(AppProcess, ASecondLaunchHandsOverToTheRunningInstance) {
    QTemporaryDir runtime;
    QProcess first;
    QByteArray firstOutput;
    startApp(first, runtime, firstOutput);
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return firstOutput.contains("launched;"); }, 30s))
        << firstOutput.constData();

    QProcess second;
    QByteArray secondOutput;
    startApp(second, runtime, secondOutput, {QStringLiteral("--from-second")});
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30s));
    secondOutput += second.readAll();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << secondOutput.constData();
    EXPECT_TRUE(secondOutput.contains("handed the launch")) << secondOutput.constData();

    ASSERT_TRUE(waitUntil([&] { return firstOutput.count("launched;") == 2; }, 10s))
        << firstOutput.constData();
    EXPECT_EQ(firstOutput.count("after 1 navigations"), 2) << "the first keeps its page";
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

// Start after start (the font list is made on a thread of its own while the page is built), the
// page's first frame is shown, nothing deadlocks or races, and a termination signal ends it the
// way closing its window does: its instance socket is gone (a killed process leaves it behind)
// and the status says which signal.
TEST(AppProcess, EveryStartShowsItsFirstFrameAndASignalEndsItCleanly) {
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int start = 0; start < 8; ++start) {
        const int signal = signals[start % 3];
        SCOPED_TRACE(start);
        QTemporaryDir runtime;
        QProcess app;
        QByteArray output;
        startApp(app, runtime, output);
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return output.contains("first frame shown"); }, 30s))
            << output.constData();
        const QString socket = runtime.filePath("pivora.instance");
        ASSERT_TRUE(QFileInfo::exists(socket));

        ::kill(pid_t(app.processId()), signal);
        ASSERT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; }, 30s));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output.constData();
        EXPECT_EQ(app.exitCode(), 128 + signal);
        EXPECT_FALSE(QFileInfo::exists(socket));
    }
}

// Without a display Qt would abort with a core dump; the app says what to set, on one line.
TEST(AppProcess, WithoutADisplayItSaysHowToGiveOneAndExitsWithStatusOne) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(value ? "variables set but empty" : "variables unset");
        QTemporaryDir runtime;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            if (value)
                environment.insert(name, value);
            else
                environment.remove(name);
        }
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(PIVORA_APP_BINARY, {});
        ASSERT_TRUE(app.waitForFinished(30000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 1);
        EXPECT_EQ(app.readAllStandardOutput(), QByteArray());
        const QByteArray error = app.readAllStandardError();
        EXPECT_EQ(error.count('\n'), 1) << error.constData();
        EXPECT_TRUE(error.startsWith("pivora: no display found")) << error.constData();
        for (const char* hint : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"})
            EXPECT_TRUE(error.contains(hint)) << hint;
    }
}

// Without a runtime folder, another user made our fallback folder first: the app still runs, and
// says on stderr that a later launch will not be handed to it.
TEST(AppProcess, ARefusedRuntimeFolderLeavesTheAppRunningWithAWarning) {
    const auto nobody = OtherUser::nobody();
    if (!nobody)
        GTEST_SKIP() << OtherUser::kSkipReason;
    SharedFolder shared;
    const QString taken = shared.filePath(QStringLiteral("pivora-%1").arg(::geteuid()));
    const QByteArray native = QFile::encodeName(taken);
    ASSERT_EQ(nobody->run([&] { return ::mkdir(native.constData(), 0777) == 0 ? 0 : 2; }), 0);
    QTemporaryDir loopback;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("TMPDIR", shared.path());
    environment.insert("PIVORA_LOOPBACK_DIR", loopback.path());
    environment.insert("PIVORA_LINK", "loopback");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_LOGGING_RULES", "pivora.app.debug=true");
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&app, &QProcess::readyRead, [&] { output += app.readAll(); });
    app.start(PIVORA_APP_BINARY, {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return output.contains("launched;"); }, 30s)) << output.constData();
    EXPECT_TRUE(output.contains("one instance per session not kept")) << output.constData();
    EXPECT_TRUE(output.contains(native + " belongs to another user")) << output.constData();
    EXPECT_EQ(app.state(), QProcess::Running);
    app.kill();
    app.waitForFinished();
}
