// The app's stream socket on a real RFCOMM link, where a link that goes down ends unlike a Unix
// socket's: its error is reported once, to the first call that asks, and no end-of-stream mark
// follows.
#include "RfcommPeer.h"
#include "VmStack.h"
#include "platform/link/StreamSocket.h"

#include <QFuture>
#include <atomic>
#include <thread>

using namespace pivora;
using namespace pivora::test;
using namespace pivora::test::vm;

TEST(RfcommSocket, ReadsEndOnceASendHasTakenTheLostLinksError) {
    PIVORA_REQUIRE_VM_STACK();
    const Stack& stack = Stack::get();
    const int listener = ::socket(kAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, kBtProtoRfcomm);
    SockAddrRc self = rfcommAddress(stack.cameraAddress, 0);
    socklen_t length = sizeof(self);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&self), sizeof(self)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&self), &length), 0);
    int phone = -1;
    waitUntil(
        [&] {
            phone = connectRfcomm(stack.remoteAddress, stack.cameraAddress, self.channel);
            return phone >= 0 || (phone != -ECONNREFUSED && phone != -EBUSY && phone != -EAGAIN);
        },
        20s);
    ASSERT_GE(phone, 0) << "RFCOMM connect: " << std::strerror(-phone);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(accepted, 0) << std::strerror(errno);
    const auto socket = platform::StreamSocket::adopt(accepted, stack.remoteAddress);

    // The phone hangs up while nothing reads here; a send finds the link gone first.
    ::close(phone);
    ASSERT_TRUE(waitUntil(
        [&] {
            QFuture<quint32> written = socket->write("frame");
            written.waitForFinished();
            return written.result() == 0;
        },
        20s))
        << "sends still succeed after the phone hung up";

    char none = 0;
    EXPECT_EQ(socket->readNow(&none, 1), 0) << "end of stream, not \"nothing yet\"";

    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::atomic<qint64>>(-1);
    std::thread([socket, ended, result] {
        char byte = 0;
        try {
            result->store(socket->readBlocking(&byte, 1));
        } catch (const std::exception&) {
            result->store(-2);
        }
        ended->store(true);
    }).detach(); // left blocked when the read never ends
    EXPECT_TRUE(waitUntil([&] { return ended->load(); }, 10s))
        << "the read still waits on a link that is gone";
    EXPECT_EQ(result->load(), 0) << "end of stream";
}
