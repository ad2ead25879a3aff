// Work handed to the link thread: a caller that waits for it sees how it ended.
#include "platform/link/LinkError.h"
#include "platform/link/LinkThread.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace pivora::platform {
namespace {

// A listener's start or stop that throws on the link thread must not leave its caller waiting
// for ever, nor end the process from inside the link thread's event loop.
TEST(LinkThread, AFailureInWorkRunThereReachesTheCallerAndTheThreadGoesOn) {
    auto failing = std::async(std::launch::async, [] {
        runOnLinkThread([] { throw LinkError(QStringLiteral("refused")); });
    });
    ASSERT_EQ(failing.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the caller still waits for work that failed";
    EXPECT_THROW(failing.get(), LinkError);

    // Posted work nobody waits for, as a socket's drain is: its failure stays there too.
    postToLinkThread([] { throw LinkError(QStringLiteral("dropped")); });
    auto later = std::async(std::launch::async, [] {
        bool ran = false;
        runOnLinkThread([&] { ran = true; });
        return ran;
    });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(later.get());
}

} // namespace
} // namespace pivora::platform
