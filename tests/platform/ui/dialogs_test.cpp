// The message dialog, the launcher, the window's size requests and the one-instance socket.
#include "platform/ui/ApplicationView.h"
#include "platform/ui/DisplayInformation.h"
#include "platform/ui/Launcher.h"
#include "platform/ui/MessageDialog.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/Window.h"
#include "support/QtTestSupport.h"
#include "support/ShownDialog.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace pivora::platform;
using namespace pivora::test;

namespace {

// QDesktopServices calls its handler by slot name, so the receiver has to be a QObject with a real
// slot. Since the type is declared in a .cpp file, the moc output is included at the end of the
// file.
struct Opened : QObject {
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

} // namespace

TEST(MessageDialog, EscapeChoosesTheCancelCommand) {
    Window::Current().Activate();
    MessageDialog dialog(QStringLiteral("Disconnect remote and try again."));
    int invoked = 0;
    dialog.Commands().emplace_back(QStringLiteral("Close"), [&](const UICommand&) { ++invoked; });
    // An index into Commands: 0 is the "Close" entry added just above, so Escape must both return
    // that command and run its callback once.
    dialog.CancelCommandIndex = 0;
    auto shown = dialog.ShowAsync();
    // The box is polled for, so the test does not depend on ShowAsync having it on screen by the
    // time it returns.
    ASSERT_TRUE(waitUntil([] { return shownMessageBox() != nullptr; }));
    QMessageBox* box = shownMessageBox();
    EXPECT_EQ(box->text(), "Disconnect remote and try again.");
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), "Close");
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(runTask(shown));
    EXPECT_EQ(resultOf(shown).Label, "Close");
    EXPECT_EQ(invoked, 1);
}

TEST(Launcher, HandsAnAbsoluteAddressToTheDesktopAfterTheCallReturns) {
    Opened opened;
    // The handler is process-wide and points at a local object, so it must be unset before that
    // object is destroyed.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
    auto launch = Launcher::LaunchUriAsync(QUrl(QStringLiteral("https://example.invalid/help")));
    EXPECT_TRUE(opened.urls.isEmpty()) << "opened inside the call";
    ASSERT_TRUE(runTask(launch));
    EXPECT_TRUE(resultOf(launch));
    // Comparing the whole list also catches an address that was opened twice.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/help"))});
    // With no scheme the address is relative; the task still completes and reports the refusal as
    // a false result.
    auto relative = Launcher::LaunchUriAsync(QUrl(QStringLiteral("help.html")));
    ASSERT_TRUE(runTask(relative));
    EXPECT_FALSE(resultOf(relative));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST(ApplicationView, ResizesTheWindowOnRequestAndHoldsItsMinimum) {
    auto& view = ApplicationView::GetForCurrentView();
    auto* window = Window::Current().widget();
    // A maximized or full-screen window does not keep a requested size, so the normal state comes
    // first.
    window->showNormal();
    view.SetPreferredMinSize(QSizeF(600, 640));
    EXPECT_EQ(window->minimumSize(), QSize(600, 640));
    // The request respects the minimum set above: the width equals it at 600 and the height of 680
    // exceeds 640 by 40.
    EXPECT_TRUE(view.TryResizeView(QSizeF(600, 680)));
    EXPECT_EQ(window->size(), QSize(600, 680));
    EXPECT_FLOAT_EQ(DisplayInformation::GetForCurrentView().LogicalDpi(), 96.0f);
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("pivora.instance");
    SingleInstance running(path);
    QList<QStringList> received;
    ASSERT_TRUE(running.listen([&](const QStringList& args) { received << args; }));
    bool handed = false;
    // The hand-over blocks while the running instance answers on this thread's loop.
    ASSERT_TRUE(runOnPoolThread([&] {
        SingleInstance later(path);
        // The space in "y z" shows that argument boundaries survive the socket: two entries must
        // arrive, not three.
        handed = later.handOver({QStringLiteral("--x"), QStringLiteral("y z")});
    }));
    EXPECT_TRUE(handed);
    // A successful hand-over does not prove the callback has already run, so its effect is waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.first(), (QStringList{"--x", "y z"}));
}

TEST(SingleInstance, ASocketLeftByADeadInstanceIsTakenOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath("pivora.instance");
    // A plain file stands in for the leftover socket: the path exists but nobody accepts
    // connections on it.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance later(path);
    EXPECT_FALSE(later.handOver({}));
    // Binding a Unix socket fails while its path exists, so listen succeeds here only if the
    // leftover is cleared first.
    EXPECT_TRUE(later.listen([](const QStringList&) {}));
}

TEST(SingleInstance, EachRuntimeFolderHasItsOwnInstance) {
    // Set before the call, because the expected path is built from this variable: a folder of /tmp
    // gives /tmp/pivora.instance.
    qputenv("XDG_RUNTIME_DIR", QDir::tempPath().toLocal8Bit());
    EXPECT_EQ(SingleInstance::defaultPath(), QDir::tempPath() + "/pivora.instance");
}

#include "dialogs_test.moc"
