// The acceptor's stop ends its thread whatever the socket family does on shutdown(): an RFCOMM
// listener's shutdown() leaves a blocked accept() asleep.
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

TEST(SocketAcceptor, StopEndsTheThreadEvenWhenShutdownWakesNoAccept) {
    sockaddr_un address{};
    const int listenFd = listeningSocket(address);
    std::atomic<int> accepted{0};
    auto acceptor = std::make_unique<SocketAcceptor>(listenFd, [&](int fd, QByteArray) {
        ++accepted;
        ::close(fd);
    });

    // It accepts while running.
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string name = "pivora-acceptor-test-" + std::to_string(::getpid());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address),
                        socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    for (int i = 0; i < 200 && accepted == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(accepted, 1);
    ::close(client);

    shutdownWakesNothing = true;
    auto ended = std::async(std::launch::async, [&] { acceptor.reset(); });
    const bool inTime = ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    shutdownWakesNothing = false;
    ASSERT_TRUE(inTime) << "the acceptor's thread stayed blocked in accept()";
}

} // namespace
} // namespace pivora::platform
