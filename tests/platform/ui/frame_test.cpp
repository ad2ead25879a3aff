// Page navigation: the order of the hooks, a new page every time, when a left page goes away,
// and a page that cannot be built.
#include "platform/ui/Frame.h"
#include "platform/ui/Page.h"
#include "support/QtTestSupport.h"

#include <QPointer>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace pivora::platform;
using namespace pivora::test;

namespace {

// Shared by the whole file so that a page's destructor can still report after the test has lost
// its pointer to the page. SetUp empties it before each test.
QStringList journal;

// Writes one journal line per hook, tagged with a number taken from the static counter. The first
// page of a test is 1 because SetUp resets that counter.
class LoggingPage : public Page {
    Q_OBJECT
public:
    LoggingPage() {
        id = ++built;
        journal << QStringLiteral("built %1").arg(id);
    }
    ~LoggingPage() override { journal << QStringLiteral("destroyed %1").arg(id); }

    static inline int built = 0;
    // Works once: the next OnNavigatingFrom copies it into e.Cancel and sets it back to false, so
    // later navigations go through.
    static inline bool cancelNext = false;
    int id;
    QVariant parameter;

protected:
    void OnNavigatingFrom(NavigatingCancelEventArgs& e) override {
        // SourcePageType names the page being navigated to, not the one being left.
        journal << QStringLiteral("navigating from %1 to %2").arg(id).arg(e.SourcePageType);
        e.Cancel = std::exchange(cancelNext, false);
    }
    void OnNavigatedFrom(const NavigationEventArgs&) override {
        journal << QStringLiteral("navigated from %1").arg(id);
    }
    void OnNavigatedTo(const NavigationEventArgs& e) override {
        parameter = e.Parameter;
        journal << QStringLiteral("navigated to %1").arg(id);
    }
};

// Fails inside its constructor, so the frame never gets an object to show or to clean up.
class BrokenPage : public Page {
    Q_OBJECT
public:
    BrokenPage() { throw std::runtime_error("no markup"); }
};

// GoogleTest builds a new fixture, and so a new Frame, for each test. The journal and the page
// counter are not members and have to be reset by hand.
struct FrameTest : ::testing::Test {
    Frame frame;
    void SetUp() override {
        journal.clear();
        LoggingPage::built = 0;
    }
};

} // namespace

TEST_F(FrameTest, EveryNavigationBuildsANewPageAndRunsTheHooksInOrder) {
    ASSERT_TRUE(frame.Navigate(pageTypeOf<LoggingPage>(), QStringLiteral("args")));
    auto* first = qobject_cast<LoggingPage*>(frame.Content());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parameter.toString(), "args");
    EXPECT_EQ(first->Frame(), &frame);
    // QPointer turns null when its object is destroyed, which lets the test watch for the deletion
    // without touching a dangling pointer.
    QPointer<LoggingPage> left(first);

    ASSERT_TRUE(frame.Navigate(pageTypeOf<LoggingPage>()));
    EXPECT_NE(frame.Content(), first);
    // The old page is asked first, the new one is built next, and only then is the old one told
    // that it has been left. "destroyed 1" must not appear yet.
    EXPECT_EQ(journal, (QStringList{"built 1", "navigated to 1", "navigating from 1 to LoggingPage",
                                    "built 2", "navigated from 1", "navigated to 2"}));
    // Deleted later, not inside the navigation its own handler may have started.
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->isLeft());
    EXPECT_TRUE(waitUntil([&] { return left.isNull(); }));
    EXPECT_EQ(journal.last(), "destroyed 1");
    EXPECT_EQ(frame.navigations(), 2);
}

TEST_F(FrameTest, ALeftPageLivesUntilItsLastLeavingStepLetsGo) {
    frame.Navigate(pageTypeOf<LoggingPage>());
    QPointer<Page> first(frame.Content());
    // Taken while the page is still shown, so it is already in force when the next navigation
    // leaves the page.
    auto hold = first->holdWhileLeaving();
    frame.Navigate(pageTypeOf<LoggingPage>());
    // Runs the event loop long enough for a pending deletion to happen. Without it the next check
    // would pass even if the hold did nothing.
    spinFor(50ms);
    ASSERT_TRUE(first) << "a page still leaving was destroyed";
    // Assigning an empty hold releases the one held before. That alone must set off the deletion,
    // as no further navigation follows.
    hold = Page::LeaveHold();
    EXPECT_TRUE(waitUntil([&] { return first.isNull(); }));
}

TEST_F(FrameTest, AShownPageIsNotDestroyedWhenAHoldEnds) {
    frame.Navigate(pageTypeOf<LoggingPage>());
    QPointer<Page> page(frame.Content());
    { auto hold = page->holdWhileLeaving(); }
    // The hold above ended with its block while the page was still current. Releasing the last
    // hold may delete a page only if it has also been left.
    spinFor(30ms);
    EXPECT_TRUE(page);
}

TEST_F(FrameTest, ACancelledNavigationKeepsThePage) {
    frame.Navigate(pageTypeOf<LoggingPage>());
    Page* shown = frame.Content();
    // The shown page vetoes the navigation from its own hook. The counter staying at 1 proves that
    // the veto comes before the new page is built.
    LoggingPage::cancelNext = true;
    EXPECT_FALSE(frame.Navigate(pageTypeOf<LoggingPage>()));
    EXPECT_EQ(frame.Content(), shown);
    EXPECT_EQ(LoggingPage::built, 1);
}

TEST_F(FrameTest, APageThatCannotBeBuiltRaisesNavigationFailedWithItsFullName) {
    frame.Navigate(pageTypeOf<LoggingPage>());
    Page* shown = frame.Content();
    QString failedType;
    bool hadError = false;
    frame.addNavigationFailed([&](Frame* sender, const NavigationFailedEventArgs& e) {
        EXPECT_EQ(sender, &frame);
        failedType = e.SourcePageType;
        hadError = e.Exception != nullptr;
    });
    // When the handler returns normally, the constructor's exception does not leave Navigate. It
    // reaches the handler as e.Exception, and the caller just gets false.
    EXPECT_FALSE(frame.Navigate(pageTypeOf<BrokenPage>()));
    EXPECT_EQ(failedType, "BrokenPage");
    EXPECT_TRUE(hadError);
    EXPECT_EQ(frame.Content(), shown) << "the shown page stays";
}

TEST_F(FrameTest, WhatANavigationFailedHandlerThrowsLeavesNavigate) {
    frame.addNavigationFailed([](Frame*, const NavigationFailedEventArgs& e) {
        throw std::runtime_error(("Failed to load Page " + e.SourcePageType).toStdString());
    });
    try {
        // An exception from the handler, unlike one from the page's constructor, passes through
        // Navigate to the caller. The text is the handler's prefix followed by the page type.
        frame.Navigate(pageTypeOf<BrokenPage>());
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to load Page BrokenPage");
    }
    // No page was shown before, so the failed navigation must leave the frame empty rather than
    // half set up.
    EXPECT_EQ(frame.Content(), nullptr);
}

#include "frame_test.moc"
