// The camera page's chrome: the info panel, help and privacy addresses, the mode menu on the
// mode button, the window-size request, the form loaded once, and a layout that fits the window.
#include "CameraPageFixture.h"
#include "DarkScheme.h"
#include "app/PageChrome.h"
#include "support/ResizeLog.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QToolButton>

using namespace pivora;
using namespace pivora::test;

namespace {

using CameraPageChrome = CameraPageTest;

// Stands in for the desktop's handler of an address scheme, recording what it is asked to open.
class LaunchRecorder : public QObject {
    Q_OBJECT
public:
    // Handlers are found by slot name through the meta-object, so "open" must match the slot
    // below. When several addresses share a scheme, it is simply registered again for the same
    // object.
    explicit LaunchRecorder(const QStringList& schemes) : schemes_(schemes) {
        for (const QString& scheme : schemes_)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Url handlers are process-wide: until they are unset here, every address with these schemes
    // comes to this object instead of the desktop.
    ~LaunchRecorder() override {
        for (const QString& scheme : schemes_)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    // In order of arrival, repeats included, so a test can compare the whole list.
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& address) { opened << address; }

private:
    QStringList schemes_;
};

TEST_F(CameraPageChrome, InfoPanelOpensAndCloses) {
    show();
    auto* panel = child<QWidget>("StackPanelAppInfo2");
    EXPECT_FALSE(panel->isVisibleTo(page()));
    click("AppBarButtonAndroid2");
    click("AppBarButtonAndroid2");
    EXPECT_TRUE(panel->isVisibleTo(page()));
    const QString info = child<QLabel>("TextBlockAppInfo")->text();
    EXPECT_FALSE(info.isEmpty());
    for (const QString& line : info.split(QLatin1Char('\n')))
        EXPECT_EQ(line, line.trimmed()) << "no indentation from the form";
    click("ButtonCloseInfo2");
    EXPECT_FALSE(panel->isVisibleTo(page()));
    click("ButtonCloseInfo2");
    EXPECT_FALSE(panel->isVisibleTo(page()));
}

TEST_F(CameraPageChrome, HelpAndPrivacyOpenTheirAddressesWithoutWaiting) {
    // Must exist before the first click, or the desktop would really open the address.
    LaunchRecorder launcher({PageChrome::HelpUri().scheme(), PageChrome::PrivacyUri().scheme()});
    show();
    click("AppBarButtonHelp2");
    EXPECT_TRUE(launcher.opened.isEmpty()) << "opened after the click has returned";
    ASSERT_TRUE(waitUntil([&] { return launcher.opened.size() == 1; }));
    click("AppBarButtonAndroid2");
    click("ButtonPrivacy2");
    ASSERT_TRUE(waitUntil([&] { return launcher.opened.size() == 2; }));
    EXPECT_EQ(launcher.opened, (QList<QUrl>{PageChrome::HelpUri(), PageChrome::PrivacyUri()}));
}

TEST_F(CameraPageChrome, TheModeButtonOffersBothModes) {
    show();
    auto* mode = child<QToolButton>("AppBarButtonMode2");
    ASSERT_NE(mode->menu(), nullptr);
    // List equality also fixes the order and rules out further entries.
    EXPECT_EQ(mode->menu()->actions(), (QList<QAction*>{child<QAction>("MenuRemoteMode2"),
                                                        child<QAction>("MenuCameraMode2")}));
    EXPECT_EQ(mode->popupMode(), QToolButton::InstantPopup);
}

TEST_F(CameraPageChrome, EverySizeChangeAsksForTheWindowSize) {
    show();
    ASSERT_TRUE(waitUntil([&] { return window()->size() == QSize(600, 680); }))
        << window()->size().width() << "x" << window()->size().height();
    // Nothing but the page's request brings the window back from the size the user gave it.
    ResizeLog sizes(window());
    window()->resize(760, 700);
    EXPECT_TRUE(waitUntil([&] { return window()->size() == QSize(600, 680); }))
        << window()->size().width() << "x" << window()->size().height();
    EXPECT_TRUE(sizes.seen.contains(QSize(760, 700))) << "the window took the user's size first";
}

TEST_F(CameraPageChrome, TheFormLoadsOnceAndBindsNothing) {
    show();
    const auto children = page()->findChildren<QObject*>().size();
    // show() has already loaded the form, so a second load must add no objects.
    page()->InitializeComponent();
    EXPECT_EQ(page()->findChildren<QObject*>().size(), children);
    for (int id : {0, 2, 13, 19, 20})
        EXPECT_EQ(page()->GetBindingConnector(id, page()), nullptr) << id;
}

// At the window's size every control is whole: none is clipped by its parents or squeezed
// below what it needs, the preview is the largest thing on the page, and the info panel's text
// fits the panel.
TEST_F(CameraPageChrome, EverythingFitsTheWindow) {
    showStarted();
    ASSERT_TRUE(waitUntil([&] { return window()->size() == QSize(600, 680); }));
    // With no spaces there is nowhere to break the line, so a status label that insisted on its
    // full text would push the layout wider than the window.
    page()->NotifyUser(QString(300, QLatin1Char('x')), CameraModePage::NotifyType::StatusMessage);
    // The panel and its buttons start hidden and would fail the visibility check below.
    click("AppBarButtonAndroid2");
    spinFor(50ms);
    for (const char* name :
         {"ButtonCamera2", "ButtonVideo2", "TextBlockStatus2", "AppBarButtonMode2",
          "AppBarButtonAndroid2", "AppBarButtonHelp2", "StackPanelAppInfo2", "ButtonPrivacy2",
          "ButtonCloseInfo2", "TextBlockAppInfo", "PreviewControl"}) {
        SCOPED_TRACE(name);
        auto* w = child<QWidget>(name);
        ASSERT_TRUE(w->isVisible());
        const QRect inWindow(w->mapTo(window(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(window()->rect().contains(inWindow));
        // Lying inside the window is not enough: a smaller parent in between can still cut the
        // control off. The window itself was checked just above.
        for (QWidget* parent = w->parentWidget(); parent && parent != window();
             parent = parent->parentWidget())
            EXPECT_TRUE(QRect(QPoint(0, 0), parent->size())
                            .contains(QRect(w->mapTo(parent, QPoint(0, 0)), w->size())))
                << parent->objectName().toStdString();
        // A widget without a hint reports -1 and passes.
        EXPECT_GE(w->width(), w->minimumSizeHint().width());
        EXPECT_GE(w->height(), w->minimumSizeHint().height());
    }
    auto* info = child<QLabel>("TextBlockAppInfo");
    // The height the text needs once wrapped at the label's actual width.
    EXPECT_GE(info->height(), info->heightForWidth(info->width()));
    auto* status = child<QLabel>("TextBlockStatus2");
    EXPECT_GE(status->width(), 500) << "the status line spans the page";
    // The margin is taken off at top and bottom: contents 24 high with a margin of 3 leave 18 for
    // the text.
    EXPECT_GE(status->contentsRect().height() - 2 * status->margin(),
              status->fontMetrics().height())
        << "a whole line of text, descenders too";
    auto* preview = child<QWidget>("PreviewControl");
    // Of the 600x680 window, this is at least 90% of the width and just over half the height.
    EXPECT_GE(preview->width(), 540);
    EXPECT_GE(preview->height(), 360);
}

} // namespace

// Under a dark colour scheme every text and icon stands out from what is behind it.
TEST_F(CameraPageChrome, EveryTextAndIconIsReadableInADarkColourScheme) {
    DarkScheme dark;
    show();
    ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); }, 10s));
    const auto readable = [&](std::initializer_list<const char*> names) {
        spinFor(50ms);
        const QImage shot = window()->grab().toImage();
        for (const char* name : names)
            EXPECT_GE(contrastIn(shot, window(), child<QWidget>(name)), 100) << name;
    };
    readable({"ButtonCamera2", "ButtonVideo2", "TextBlockStatus2", "AppBarButtonMode2",
              "AppBarButtonAndroid2", "AppBarButtonHelp2"});
    click("AppBarButtonAndroid2");
    readable({"LabelAppInfo2", "TextBlockAppInfo", "ButtonPrivacy2", "ButtonCloseInfo2"});
}

#include "camerapage_chrome_test.moc"
