/*
 * Throws values of several types, has logDroppedFailure describe each from inside a catch block,
 * and compares the logged lines with the expected text and level. TestCategoryLog gathers those
 * lines in one static list, so a test creates it first, then drops its failures, then reads the
 * list.
 */
#include "platform/runtime/DroppedFailure.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>

// Debug is off by default at this threshold, so a test that expects debug lines must enable them
// by rule.
Q_LOGGING_CATEGORY(lcDroppedTest, "pivora.droppedtest", QtWarningMsg)

namespace pivora::platform {
namespace {

struct Logged {
    QtMsgType type;
    QString text;
};

// Records what the test category logs while it lives, with the given rules in force.
class TestCategoryLog {
public:
    explicit TestCategoryLog(const QString& rules) {
        QLoggingCategory::setFilterRules(rules);
        entries().clear();
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                // Other categories' messages are discarded while this handler is installed, not
                // passed to the previous one.
                if (qstrcmp(context.category, "pivora.droppedtest") == 0)
                    entries().push_back({type, text});
            });
    }
    ~TestCategoryLog() {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Static because a Qt message handler is a plain function pointer, so the lambda can capture
    // nothing.
    static std::vector<Logged>& entries() {
        static std::vector<Logged> list;
        return list;
    }

private:
    QtMessageHandler previous;
};

// A template, since throw uses the static type: a std::exception parameter would slice off the
// derived what(). The logger receives no exception argument, so it is called while the catch is
// active.
template <typename Failure>
void dropFailure(Failure failure, const char* outcome, QtMsgType level) {
    try {
        throw failure;
    } catch (...) {
        logDroppedFailure(lcDroppedTest, "the step", outcome, level);
    }
}

TEST(DroppedFailure, SaysWhereWhatBecameOfItAndWhy) {
    TestCategoryLog log(QStringLiteral("pivora.droppedtest.debug=true"));
    dropFailure(std::runtime_error("disk full"), "failed", QtDebugMsg);
    // An int has no what(), hence "unknown error" below.
    dropFailure(42, "dropped", QtDebugMsg);
    dropFailure(std::out_of_range("too large"), "not encoded", QtWarningMsg);
    try {
        throw std::logic_error("with the default outcome");
    } catch (...) {
        logDroppedFailure(lcDroppedTest, "the step");
    }
    const auto& logged = TestCategoryLog::entries();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0].text, QStringLiteral("the step failed: disk full"));
    EXPECT_EQ(logged[0].type, QtDebugMsg);
    EXPECT_EQ(logged[1].text, QStringLiteral("the step dropped: unknown error"));
    EXPECT_EQ(logged[2].text, QStringLiteral("the step not encoded: too large"));
    EXPECT_EQ(logged[2].type, QtWarningMsg);
    EXPECT_EQ(logged[3].text, QStringLiteral("the step failed: with the default outcome"));
}

TEST(DroppedFailure, IsSilentWhileItsLevelIsOff) {
    // Only debug is switched off, so the second failure, a warning, becomes entry 0.
    TestCategoryLog log(QStringLiteral("pivora.droppedtest.debug=false"));
    dropFailure(std::runtime_error("hidden"), "failed", QtDebugMsg);
    dropFailure(std::runtime_error("shown"), "failed", QtWarningMsg);
    const auto& logged = TestCategoryLog::entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].text, QStringLiteral("the step failed: shown"));
}

} // namespace
} // namespace pivora::platform
