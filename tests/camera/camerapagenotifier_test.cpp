/*
 * Checks that a notice reaches the sink set at that moment, with its text and type intact, and is
 * dropped without harm when there is none. The sink is shared by the whole process, so each test
 * clears it again.
 */
#include "camera/CameraPageNotifier.h"

#include <gtest/gtest.h>

namespace pivora {
namespace {

using NotifyType = CameraPageNotifier::NotifyType;

TEST(CameraPageNotifier, ReachesTheCurrentSinkOnlyWhileSet) {
    CameraPageNotifier::NotifyUser(QStringLiteral("nobody listens"), NotifyType::ErrorMessage);

    std::vector<std::pair<QString, NotifyType>> seen;
    CameraPageNotifier::setCurrent(
        [&](const QString& m, NotifyType t) { seen.emplace_back(m, t); });
    CameraPageNotifier::NotifyUser(QStringLiteral("one"), NotifyType::ErrorMessage);
    // The sink holds a reference to the local vector, so it must not outlive this test.
    CameraPageNotifier::setCurrent({});
    CameraPageNotifier::NotifyUser(QStringLiteral("two"), NotifyType::StatusMessage);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, QStringLiteral("one"));
    EXPECT_EQ(seen[0].second, NotifyType::ErrorMessage);
}

// The sink clears itself from inside its own call, so the second notice finds nobody and the count
// stays at 1.
TEST(CameraPageNotifier, SinkMayReplaceItselfWhileRunning) {
    int calls = 0;
    CameraPageNotifier::setCurrent([&](const QString&, NotifyType) {
        ++calls;
        CameraPageNotifier::setCurrent({});
    });
    CameraPageNotifier::NotifyUser(QStringLiteral("x"), NotifyType::StatusMessage);
    CameraPageNotifier::NotifyUser(QStringLiteral("y"), NotifyType::StatusMessage);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace pivora
