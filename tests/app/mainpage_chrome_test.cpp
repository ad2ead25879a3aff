// The remote page's chrome: the info panel, help and privacy, the mode menu, the window-size
// request, the form loaded once, the device list's item click, and a layout that fits the window.
#include "DarkScheme.h"
#include "MainPageFixture.h"
#include "app/CameraModePage.h"
#include "app/PageChrome.h"
#include "protocol/AppShared.h"
#include "support/ResizeLog.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QToolButton>

using namespace pivora;
using namespace pivora::test;

namespace {

using MainPageChrome = MainPageTest;

// Stands in for the desktop's handler of an address scheme, recording what it is asked to open.
class LaunchRecorder : public QObject {
    Q_OBJECT
public:
    // Handlers are registered for the whole process, so while this object lives, addresses of
    // these schemes reach open() instead of starting a program. Qt finds the slot by the name
    // "open", so renaming it would break this without a compile error.
    explicit LaunchRecorder(const QStringList& schemes) : schemes_(schemes) {
        for (const QString& scheme : schemes_)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Handlers are released before the object goes, so later tests do not deliver addresses to a
    // dead recorder.
    ~LaunchRecorder() override {
        for (const QString& scheme : schemes_)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;

public Q_SLOTS:
    // Qt calls this by name with a single QUrl, so it has to stay a slot with this signature.
    void open(const QUrl& address) { opened << address; }

private:
    QStringList schemes_;
};

} // namespace

TEST_F(MainPageChrome, InfoPanelOpensAndCloses) {
    auto* panel = child<QWidget>("StackPanelAppInfo");
    EXPECT_FALSE(panel->isVisibleTo(page));
    // Pressed twice on purpose: the button opens the panel and does not toggle it, so the second
    // press must leave it open.
    click("AppBarButtonAndroid");
    click("AppBarButtonAndroid");
    EXPECT_TRUE(panel->isVisibleTo(page));
    const QString info = child<QLabel>("TextBlockAppInfo")->text();
    EXPECT_FALSE(info.isEmpty());
    for (const QString& line : info.split(QLatin1Char('\n')))
        EXPECT_EQ(line, line.trimmed()) << "no indentation from the form";
    click("ButtonCloseInfo");
    EXPECT_FALSE(panel->isVisibleTo(page));
    // Closing a panel that is already closed must not bring it back.
    click("ButtonCloseInfo");
    EXPECT_FALSE(panel->isVisibleTo(page));
}

TEST_F(MainPageChrome, HelpAndPrivacyOpenTheirAddresses) {
    LaunchRecorder launcher({PageChrome::HelpUri().scheme(), PageChrome::PrivacyUri().scheme()});
    click("AppBarButtonHelp");
    // This has to be checked before any event-loop turn. The waitUntil below runs the loop, and
    // only then may the address arrive.
    EXPECT_TRUE(launcher.opened.isEmpty()) << "opened after the click has returned";
    ASSERT_TRUE(waitUntil([&] { return launcher.opened.size() == 1; }));
    click("AppBarButtonAndroid");
    click("ButtonPrivacy");
    ASSERT_TRUE(waitUntil([&] { return launcher.opened.size() == 2; }));
    EXPECT_EQ(launcher.opened, (QList<QUrl>{PageChrome::HelpUri(), PageChrome::PrivacyUri()}));
}

TEST_F(MainPageChrome, ModeMenuSwitchesToCameraModeOnlyAndTheRemotePageLeaves) {
    auto* mode = child<QToolButton>("AppBarButtonMode");
    ASSERT_NE(mode->menu(), nullptr);
    auto* remote = child<QAction>("MenuRemoteMode");
    auto* camera = child<QAction>("MenuCameraMode");
    // Comparing the lists also pins the order and rules out a third entry.
    EXPECT_EQ(mode->menu()->actions(), (QList<QAction*>{remote, camera}));

    connectPhone();
    remote->trigger();
    EXPECT_EQ(frame->Content(), page) << "already in remote mode";
    EXPECT_EQ(frame->navigations(), 1);

    // Leaving the page destroys it, so the fixture's raw pointer is no use after the switch. A
    // QPointer turns null by itself when the page is deleted.
    QPointer<MainPage> left(page);
    camera->trigger();
    EXPECT_NE(qobject_cast<CameraModePage*>(frame->Content()), nullptr);
    EXPECT_EQ(AppShared::CurrentAppMode, AppShared::AppMode::APPMODE_CAMERA);
    EXPECT_TRUE(peer().waitForClose());
    // The deletion may come after trigger() has returned, hence the wait instead of a direct
    // check.
    EXPECT_TRUE(waitUntil([&] { return left.isNull(); }));
}

TEST_F(MainPageChrome, EverySizeChangeAsksForTheWindowSize) {
    // The first size request has to be settled before the resize, or it could be what restores the
    // size later and hide a missing second request.
    ASSERT_TRUE(waitUntil([&] { return window()->size() == QSize(600, 680); }))
        << window()->size().width() << "x" << window()->size().height();
    // Nothing but the page's request brings the window back from the size the user gave it.
    ResizeLog sizes(window());
    window()->resize(760, 700);
    EXPECT_TRUE(waitUntil([&] { return window()->size() == QSize(600, 680); }))
        << window()->size().width() << "x" << window()->size().height();
    // Without this check the test would also pass if the resize had been ignored, since the window
    // is already 600x680 before it.
    EXPECT_TRUE(sizes.seen.contains(QSize(760, 700))) << "the window took the user's size first";
}

TEST_F(MainPageChrome, TheFormLoadsOnceAndBindsNothing) {
    // findChildren searches recursively, so a second load would raise the count wherever in the
    // tree it added objects.
    const auto children = page->findChildren<QObject*>().size();
    page->InitializeComponent();
    EXPECT_EQ(page->findChildren<QObject*>().size(), children);
    for (int id : {0, 3, 29, 37, 38})
        EXPECT_EQ(page->GetBindingConnector(id, page), nullptr) << id;
}

TEST_F(MainPageChrome, ClickingADeviceOnlySelectsIt) {
    phone = std::make_unique<PhoneCamera>();
    discover();
    ASSERT_EQ(rows(), 1);
    // Any status text written because of the clicks would replace the marker.
    page->NotifyUser(QStringLiteral("marker"), MainPage::NotifyType::StatusMessage);
    clickRow(0);
    // Two single clicks on the same row must not add up to a double tap, which would connect.
    clickRow(0);
    // Something that must not happen cannot be waited for, so a fixed time is given for a wrong
    // connection to show up.
    spinFor(200ms);
    EXPECT_EQ(status(), QStringLiteral("marker"));
    EXPECT_EQ(phone->connection, nullptr);
    EXPECT_TRUE(listPanelVisible());
    EXPECT_NE(page->watcher(), nullptr);
}

// At the window's size every control is whole, the device list and the info panel open: none
// is clipped by its parents or squeezed below what it needs, and the preview keeps its size.
TEST_F(MainPageChrome, EverythingFitsTheWindow) {
    ASSERT_TRUE(waitUntil([&] { return window()->size() == QSize(600, 680); }));
    // 300 letters without a space offer no place to wrap between words, the hardest case for a
    // status line that must not push the page wider.
    page->NotifyUser(QString(300, QLatin1Char('x')), MainPage::NotifyType::StatusMessage);
    publishDevice(QStringLiteral("a"), QStringLiteral("A phone with a rather long name indeed"));
    discover();
    ASSERT_EQ(rows(), 1);
    spinFor(50ms);
    for (const char* name :
         {"ImagePreview", "CanvasFocus", "ListViewDevices", "StackPanelListDevices",
          "ButtonCamera", "ButtonVideo", "ButtonStart", "ButtonFlash", "ButtonFocus",
          "ButtonRotate", "RadioLow", "RadioMedium", "RadioHigh", "TextBlockStatus",
          "AppBarButtonMode", "AppBarButtonConnect", "AppBarButtonDisconnect",
          "AppBarButtonAndroid", "AppBarButtonHelp", "ViewBoxPreview"}) {
        SCOPED_TRACE(name);
        auto* w = child<QWidget>(name);
        ASSERT_TRUE(w->isVisible());
        const QRect inWindow(w->mapTo(window(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(window()->rect().contains(inWindow));
        // Being inside the window is not enough: a control can lie within it and still be cut off
        // by a smaller parent. So each ancestor below the window is checked in its own
        // coordinates.
        for (QWidget* parent = w->parentWidget(); parent && parent != window();
             parent = parent->parentWidget())
            EXPECT_TRUE(QRect(QPoint(0, 0), parent->size())
                            .contains(QRect(w->mapTo(parent, QPoint(0, 0)), w->size())))
                << parent->objectName().toStdString();
        // A widget without a layout or a hint of its own reports -1, which passes here.
        EXPECT_GE(w->width(), w->minimumSizeHint().width());
        EXPECT_GE(w->height(), w->minimumSizeHint().height());
    }
    // The preview fills its box, 4:3 as declared, the circles over it.
    EXPECT_EQ(image()->Width(), 480);
    // Width() and Height() give the declared size, width() and height() the one laid out, so
    // 480x360 holds here although the image is shown larger.
    EXPECT_EQ(image()->Height(), 360);
    const QSize box = previewBox()->size();
    // Scaling with a fixed ratio fills the box in one direction and may leave a margin in the
    // other, so either match will do.
    EXPECT_TRUE(image()->width() == box.width() || image()->height() == box.height())
        << box.width() << "x" << box.height();
    // The ratio is cross-multiplied to avoid a division. One pixel of rounding in height shifts
    // the difference by 4: 560x420 gives 1680 on both sides, 560x421 gives 1680 and 1684.
    EXPECT_NEAR(image()->width() * 3.0, image()->height() * 4.0, 4.0);
    EXPECT_GT(image()->width(), 480) << "the room there is, used";
    EXPECT_EQ(focusCanvas()->geometry(), image()->geometry()) << "the circles lie over the image";
    // Both centres are mapped to the window, as positions within different parents cannot be
    // compared.
    const auto centreX = [&](const char* name) {
        auto* w = child<QWidget>(name);
        return w->mapTo(window(), w->rect().center()).x();
    };
    EXPECT_NEAR(centreX("ButtonStart"), centreX("GridCommandButton"), 1) << "the shutter centred";
    auto* status = child<QLabel>("TextBlockStatus");
    EXPECT_GE(status->width(), 500) << "the status line spans the page";

    click("AppBarButtonAndroid");
    spinFor(50ms);
    for (const char* name : {"StackPanelAppInfo", "TextBlockAppInfo", "ButtonPrivacy",
                             "ButtonCloseInfo"}) {
        SCOPED_TRACE(name);
        auto* w = child<QWidget>(name);
        ASSERT_TRUE(w->isVisible());
        EXPECT_TRUE(window()->rect().contains(QRect(w->mapTo(window(), QPoint(0, 0)), w->size())));
    }
    auto* info = child<QLabel>("TextBlockAppInfo");
    // The wrapped text needs this height at the label's present width; a lower label would cut off
    // its last lines.
    EXPECT_GE(info->height(), info->heightForWidth(info->width()));
}

// Under a dark colour scheme every text and icon stands out from what is behind it: the page
// takes its colours from the palette, not fixed light ones.
TEST_F(MainPageChrome, EveryTextAndIconIsReadableInADarkColourScheme) {
    // The scheme has to be in place before the navigation below, so that the new page is built
    // under it.
    DarkScheme dark;
    ASSERT_TRUE(frame->Navigate(platform::pageTypeOf<MainPage>()));
    // The navigation replaced the fixture's page, and the helpers below must work on the new one.
    page = qobject_cast<MainPage*>(frame->Content());
    publishDevice(QStringLiteral("a"), QStringLiteral("A phone"));
    discover();
    ASSERT_EQ(rows(), 1);
    const auto readable = [&](std::initializer_list<const char*> names) {
        spinFor(50ms);
        // One picture serves the whole group of names, so everything in a group has to be visible
        // at the same time.
        const QImage shot = window()->grab().toImage();
        for (const char* name : names)
            EXPECT_GE(contrastIn(shot, window(), child<QWidget>(name)), 100) << name;
    };
    readable({"LabelDevices", "ListViewDevices", "ButtonCamera", "ButtonVideo", "ButtonStart",
              "ButtonFlash", "ButtonFocus", "ButtonRotate", "LabelPreviewSize", "RadioLow",
              "RadioMedium", "RadioHigh", "TextBlockStatus", "AppBarButtonMode",
              "AppBarButtonConnect", "AppBarButtonDisconnect", "AppBarButtonAndroid",
              "AppBarButtonHelp"});
    // The panel's texts need a second picture, taken once it is open.
    click("AppBarButtonAndroid");
    readable({"LabelAppInfo", "TextBlockAppInfo", "ButtonPrivacy", "ButtonCloseInfo"});
}

#include "mainpage_chrome_test.moc"
