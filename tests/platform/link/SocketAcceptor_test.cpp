// The acceptor's stop closes the listener whatever the socket family does on shutdown(): an
// RFCOMM listener's shutdown() leaves a blocked accept() asleep.
#include "platform/link/SocketAcceptor.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::atomic<bool> shutdownWakesNothing{false};

} // namespace

// Stands in for the C library's shutdown() in this test program, so a test can make it do
// nothing, as it does to a blocked accept() on RFCOMM.
extern "C" int shutdown(int fd, int how) {
    if (shutdownWakesNothing)
        return 0;
    return int(::syscall(SYS_shutdown, fd, how));
}

namespace pivora::platform {
namespace {

int listeningSocket(sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sun_family = AF_UNIX;
    // An abstract name: nothing to clean up.
    const std::string name = "pivora-acceptor-test-" + std::to_string(::getpid());
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

TEST(SocketAcceptor, StopClosesTheListenerEvenWhenShutdownWakesNoAccept) {
    sockaddr_un address{};
    const int listenFd = listeningSocket(address);
    const std::string name = "pivora-acceptor-test-" + std::to_string(::getpid());
    const auto connectOnce = [&] {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool in =
            ::connect(client, reinterpret_cast<sockaddr*>(&address),
                      socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
        ::close(client);
        return in;
    };
    std::atomic<int> accepted{0};
    SocketAcceptor acceptor;
    acceptor.start(listenFd,
                   [&](int fd, const QByteArray&) -> std::shared_ptr<StreamSocket> {
                       ++accepted;
                       ::close(fd);
                       return nullptr;
                   },
                   {});

    // It accepts while running.
    ASSERT_TRUE(connectOnce());
    for (int i = 0; i < 200 && accepted == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(accepted, 1);

    shutdownWakesNothing = true;
    auto stopped = std::async(std::launch::async, [&] { return acceptor.stop(); });
    const bool inTime = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    shutdownWakesNothing = false;
    ASSERT_TRUE(inTime) << "the acceptor's stop stayed blocked";
    EXPECT_TRUE(stopped.get());
    // Once stop has returned, nobody listens.
    EXPECT_FALSE(connectOnce());
    EXPECT_FALSE(acceptor.stop());
    EXPECT_EQ(accepted, 1);
}

} // namespace
} // namespace pivora::platform
