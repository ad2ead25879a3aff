// Building a page from its form: our own controls by class name, the wiring calls in number
// order, the menus and icons the form asks for, a form compiled into the program, and a form
// that cannot be read.
#include "platform/ui/Canvas.h"
#include "platform/ui/ComponentLoader.h"
#include "platform/ui/Image.h"
#include "platform/ui/SymbolIcon.h"
#include "platform/ui/Viewbox.h"
#include "support/FormReader.h"
#include "support/QtTestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLayout>
#include <QMenu>
#include <QToolButton>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace pivora::platform;

namespace {

// A page that records each wiring call instead of acting on it. The target is noted by object
// name, so the expected calls can be written as plain pairs.
class Wired : public QWidget, public IComponentConnector {
public:
    void Connect(int connectionId, QObject* target) override {
        calls.emplace_back(connectionId, target->objectName());
    }
    // Kept in call order, which is what the ordering test compares.
    std::vector<std::pair<int, QString>> calls;
};

// A form of the tests' own, read from its file.
QUrl form(const char* name) {
    pivora::test::installFormReader();
    return QUrl::fromLocalFile(QStringLiteral(PIVORA_TEST_DATA_DIR "/") + QLatin1String(name));
}

} // namespace

TEST(ComponentLoader, WiresNumberedElementsInNumberOrder) {
    Wired page;
    ComponentLoader::load(&page, form("wiring.ui"));
    // Comparing the whole list checks order, names and the number of calls at once. The numbers
    // need not be contiguous: 1 and 6 have no element, and no call may be made for them.
    const std::vector<std::pair<int, QString>> expected{
        {2, "Root"}, {3, "ModeButton"}, {4, "First"}, {5, "Picture"}, {7, "Second"}};
    EXPECT_EQ(page.calls, expected);
}

TEST(ComponentLoader, BuildsOwnControlsWithTheirFormProperties) {
    Wired page;
    ComponentLoader::load(&page, form("wiring.ui"));
    // findChild matches on both class and object name, so a null result means that the form's
    // element is missing or was built as some other widget.
    auto* image = page.findChild<Image*>("Picture");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 480);
    EXPECT_EQ(image->Height(), 360);
    // The declared size must also reach the size hint, through which a Qt layout learns how much
    // room the image wants.
    EXPECT_EQ(image->sizeHint(), QSize(480, 360));
    auto* overlay = page.findChild<Canvas*>("Overlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->IsHitTestVisible());
    auto* box = page.findChild<Viewbox*>("Box");
    ASSERT_NE(box, nullptr);
    // Gives null both for an empty box and for a child of another class, so the next check covers
    // either case.
    auto* symbol = qobject_cast<SymbolIcon*>(box->Child());
    ASSERT_NE(symbol, nullptr) << "the form's child of a view box is its Child";
    EXPECT_EQ(symbol->Symbol(), Symbol::Video);
}

TEST(ComponentLoader, GivesAFlyoutButtonAMenuOfItsActionsAndASymbolButtonItsIcon) {
    Wired page;
    ComponentLoader::load(&page, form("wiring.ui"));
    auto* button = page.findChild<QToolButton*>("ModeButton");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->menu(), nullptr);
    // Collected in menu order. The same two actions also appear as 4 and 7 in the wiring test, so
    // an action in a flyout is both wired and listed.
    QStringList items;
    for (QAction* action : button->menu()->actions())
        items << action->objectName();
    EXPECT_EQ(items, (QStringList{"First", "Second"}));
    // In this mode a press on the button opens the menu at once, with no separate arrow or delay.
    EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
    EXPECT_FALSE(button->icon().isNull());
}

// The loader builds our controls itself: no Designer plugin is loaded (Qt's own pulls in Qt
// Quick, tens of milliseconds at start-up), and the library paths are as they were.
TEST(ComponentLoader, LoadsNoDesignerPlugin) {
    const QStringList paths = QCoreApplication::libraryPaths();
    Wired page;
    ComponentLoader::load(&page, form("wiring.ui"));
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("/plugins/designer/"));
    EXPECT_EQ(QCoreApplication::libraryPaths(), paths);
}

// A form compiled into the program: nothing is read, and what its code builds is wired and
// decorated as a read form is.
namespace {
QWidget* compiledForm(QWidget* parent) {
    auto* root = new QWidget(parent);
    root->setObjectName(QStringLiteral("Root"));
    root->setProperty("connectionId", 2);
    auto* button = new QToolButton(root);
    button->setObjectName(QStringLiteral("Mode"));
    button->setProperty("connectionId", 3);
    button->setProperty("flyout", QStringLiteral("Second, First"));
    button->setProperty("symbol", int(Symbol::Switch));
    auto* first = new QAction(root);
    first->setObjectName(QStringLiteral("First"));
    first->setProperty("connectionId", 5);
    auto* second = new QAction(root);
    second->setObjectName(QStringLiteral("Second"));
    second->setProperty("connectionId", 4);
    auto* inner = new QWidget(root);
    inner->setObjectName(QStringLiteral("Inner"));
    inner->setProperty("connectionId", 1);
    return root;
}
} // namespace

TEST(ComponentLoader, BuildsACompiledFormByItsCodeAndWiresItAsAReadOne) {
    const QUrl markup(QStringLiteral("qrc:///compiled-only.ui"));
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/compiled-only.ui")));
    ComponentLoader::addCompiled(markup, &compiledForm);
    Wired page;
    ComponentLoader::load(&page, markup);
    const std::vector<std::pair<int, QString>> expected{
        {1, "Inner"}, {2, "Root"}, {3, "Mode"}, {4, "Second"}, {5, "First"}};
    EXPECT_EQ(page.calls, expected);
    auto* root = page.findChild<QWidget*>("Root", Qt::FindDirectChildrenOnly);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(page.layout(), nullptr);
    EXPECT_EQ(page.layout()->indexOf(root), 0) << "the form's root fills its page";
    auto* button = page.findChild<QToolButton*>("Mode");
    ASSERT_NE(button->menu(), nullptr);
    QStringList items;
    for (QAction* action : button->menu()->actions())
        items << action->objectName();
    EXPECT_EQ(items, (QStringList{"Second", "First"}));
    EXPECT_FALSE(button->icon().isNull());
}

TEST(ComponentLoader, AMissingFormThrows) {
    Wired page;
    EXPECT_THROW(ComponentLoader::load(&page, form("absent.ui")), std::runtime_error);
    // The load has to fail before any wiring, so a page is not left with only some of its elements
    // connected.
    EXPECT_TRUE(page.calls.empty());
}

// The program reads no form file: one it does not have compiled in fails, file or not.
TEST(ComponentLoader, WithoutAReaderAFormNotCompiledInThrows) {
    const QUrl markup = form("wiring.ui");
    ComponentLoader::setFormReader(nullptr);
    Wired page;
    EXPECT_THROW(ComponentLoader::load(&page, markup), std::runtime_error);
    EXPECT_TRUE(page.calls.empty());
    pivora::test::installFormReader();
}
