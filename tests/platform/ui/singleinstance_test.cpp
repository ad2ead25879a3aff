// The one-instance socket against another local user: the fallback folder it lives in, a socket
// that user listens on, launches that user sends, and connections that send nothing.
#include "platform/ui/SingleInstance.h"
#include "support/ManualClock.h"
#include "support/OtherUser.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

using namespace pivora::platform;
using namespace pivora::test;

namespace {

constexpr auto kNeedsRoot = OtherUser::kSkipReason;

sockaddr_un addressOf(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(),
                std::min(size_t(path.size()), sizeof(address.sun_path) - 1));
    return address;
}

// System calls only, so the forked child may use it too.
int connectTo(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closed with our bytes unread, a Unix socket reports a reset instead of the end.
bool closedByPeer(int fd) {
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

bool waitReadable(int fd, int ms) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, ms) == 1;
}

// No XDG_RUNTIME_DIR; the temporary folder is a fresh one shared by all users, as /tmp is.
struct NoRuntimeFolder {
    NoRuntimeFolder() {
        env.set("TMPDIR", QFile::encodeName(shared.path()));
        env.unset("XDG_RUNTIME_DIR");
    }
    QString ownFolder() const {
        return shared.filePath(QStringLiteral("pivora-%1").arg(::geteuid()));
    }
    SharedFolder shared;
    ScopedEnv env;
};

} // namespace

TEST(SingleInstance, WithoutARuntimeFolderTheSocketLivesInAPrivateFolderOfOurOwn) {
    NoRuntimeFolder session;
    QString problem;
    const QString path = SingleInstance::defaultPath(&problem);
    EXPECT_EQ(path, session.ownFolder() + "/pivora.instance");
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    struct stat folder {};
    ASSERT_EQ(::lstat(QFile::encodeName(session.ownFolder()).constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    SingleInstance running(path);
    EXPECT_TRUE(running.listen([](const QStringList&) {}));
}

// The other user was first: the folder is theirs and open, so a socket of theirs could stand
// where ours goes, take our launch and tell us to exit.
TEST(SingleInstance, AFallbackFolderAnotherUserMadeIsRefused) {
    const auto nobody = OtherUser::nobody();
    if (!nobody)
        GTEST_SKIP() << kNeedsRoot;
    NoRuntimeFolder session;
    const QByteArray folder = QFile::encodeName(session.ownFolder());
    ASSERT_EQ(nobody->run([&] {
        return ::mkdir(folder.constData(), 0777) == 0 && ::chmod(folder.constData(), 0777) == 0 ? 0
                                                                                                : 2;
    }),
              0);

    QString problem;
    EXPECT_EQ(SingleInstance::defaultPath(&problem), QString());
    EXPECT_TRUE(problem.contains(session.ownFolder())) << problem.toStdString();
    EXPECT_TRUE(problem.contains("XDG_RUNTIME_DIR"))
        << "says the way out: " << problem.toStdString();
}

// Reached when the runtime folder is shared by mistake: the peer's account, not the path,
// says whether it is our running instance.
TEST(SingleInstance, ALaunchIsNeverHandedToAnotherUsersSocket) {
    const auto nobody = OtherUser::nobody();
    if (!nobody)
        GTEST_SKIP() << kNeedsRoot;
    SharedFolder shared;
    const QString path = shared.filePath("pivora.instance");
    const sockaddr_un address = addressOf(QFile::encodeName(path));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Exit 0: the connection came and carried nothing; 1: it carried our arguments.
    const pid_t listener = nobody->start([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 4) != 0)
            return 2;
        if (::write(ready[1], "r", 1) != 1 || !waitReadable(fd, 10000))
            return 3;
        const int client = ::accept(fd, nullptr, nullptr);
        char bytes[256];
        if (!waitReadable(client, 5000))
            return 4;
        return ::read(client, bytes, sizeof(bytes)) > 0 ? 1 : 0;
    });
    ::close(ready[1]);
    char signal = 0;
    ASSERT_TRUE(waitReadable(ready[0], 10000) && ::read(ready[0], &signal, 1) == 1);
    ::close(ready[0]);

    SingleInstance later(path);
    EXPECT_FALSE(later.handOver({QStringLiteral("--secret")}));
    EXPECT_EQ(OtherUser::finish(listener), 0) << "the other user received the launch";
}

TEST(SingleInstance, TheRunningInstanceIgnoresLaunchesFromAnotherUser) {
    const auto nobody = OtherUser::nobody();
    if (!nobody)
        GTEST_SKIP() << kNeedsRoot;
    SharedFolder shared;
    const QString path = shared.filePath("pivora.instance");
    SingleInstance running(path);
    QList<QStringList> received;
    ASSERT_TRUE(running.listen([&](const QStringList& args) { received << args; }));
    // As if the folder let others in: only the peer check stands in the way.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);

    const sockaddr_un address = addressOf(QFile::encodeName(path));
    // Exit 0: connected, sent a launch, and the instance closed the connection.
    const int outcome = nobody->run([&] {
        const int fd = connectTo(address);
        if (fd < 0)
            return 2;
        constexpr char message[] = "[\"--from-nobody\"]\n";
        if (::write(fd, message, sizeof(message) - 1) != ssize_t(sizeof(message) - 1))
            return 3;
        return waitReadable(fd, 10000) && closedByPeer(fd) ? 0 : 4;
    });
    EXPECT_EQ(outcome, 0);
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(received.isEmpty()) << "took a launch from another user";
}

// Each open connection holds a descriptor in the running instance; one that never completes its
// line would hold it for the life of the app.
TEST(SingleInstance, ConnectionsThatSendNoCompleteLineAreClosed) {
    ManualClock clock;
    QTemporaryDir dir;
    const QString path = dir.filePath("pivora.instance");
    SingleInstance running(path);
    QList<QStringList> received;
    ASSERT_TRUE(running.listen([&](const QStringList& args) { received << args; }));

    const sockaddr_un address = addressOf(QFile::encodeName(path));
    std::vector<int> idle;
    int partial = -1;
    ssize_t sent = 0;
    // Past the listen backlog a connect waits for this thread to accept.
    ASSERT_TRUE(runOnPoolThread([&] {
        for (int i = 0; i < 200; ++i)
            idle.push_back(connectTo(address));
        partial = connectTo(address);
        sent = ::write(partial, "[\"--never-ends\"", 15);
    }));
    ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
    ASSERT_GE(partial, 0);
    ASSERT_EQ(sent, 15);
    // Each connection is timed from its accept.
    ASSERT_TRUE(waitUntil([&] { return clock.pending() == 201; })) << clock.pending();
    auto allClosed = [&] {
        return closedByPeer(partial) &&
               std::all_of(idle.begin(), idle.end(), [](int fd) { return closedByPeer(fd); });
    };
    auto noneClosed = [&] {
        return !closedByPeer(partial) &&
               std::none_of(idle.begin(), idle.end(), [](int fd) { return closedByPeer(fd); });
    };

    clock.advance(SingleInstance::kIdleTimeout - 1ms);
    EXPECT_TRUE(noneClosed());
    clock.advance(1ms);
    EXPECT_TRUE(waitUntil(allClosed));
    for (const int fd : idle)
        ::close(fd);
    ::close(partial);
    EXPECT_TRUE(received.isEmpty());

    bool handed = false;
    ASSERT_TRUE(runOnPoolThread([&] { handed = SingleInstance(path).handOver({"--after"}); }));
    EXPECT_TRUE(handed);
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.first(), QStringList{"--after"});
}
