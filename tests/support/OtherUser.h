// A second local account, `nobody`, for tests of what another user on the machine can do to us,
// and a folder shared by all users as /tmp is. Becoming `nobody` takes fork and setuid, so it
// needs root. The forked child makes system calls only: the locks the test's other threads held
// at the fork stay taken in it.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pivora::test {

class OtherUser {
public:
    // Empty unless the tests run as root and the system has a `nobody` account.
    static std::optional<OtherUser> nobody() {
        if (::geteuid() != 0)
            return std::nullopt;
        const passwd* entry = ::getpwnam("nobody");
        if (!entry || entry->pw_uid == 0)
            return std::nullopt;
        return OtherUser(entry->pw_uid, entry->pw_gid);
    }
    static constexpr const char* kSkipReason =
        "acting as a second user (nobody) needs the tests to run as root";

    uid_t uid() const { return uid_; }

    // Forks a child that becomes this user and exits with what `body` returns; 127 when it
    // cannot become the user.
    pid_t start(const std::function<int()>& body) const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
                ::_exit(127);
            ::_exit(body());
        }
        return pid;
    }

    int run(const std::function<int()>& body) const { return finish(start(body)); }

    // The child's exit status; the event loop turns meanwhile, so the child may talk to this
    // thread's objects. -1, with the child killed, past the deadline or when it did not exit.
    static int finish(pid_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        if (pid <= 0)
            return -1;
        QDeadlineTimer timer(deadline);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (done < 0 || timer.hasExpired())
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }

private:
    OtherUser(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {}
    uid_t uid_;
    gid_t gid_;
};

// A temporary folder open to every user and sticky, as /tmp is.
class SharedFolder {
public:
    SharedFolder() { ::chmod(QFile::encodeName(dir.path()).constData(), 01777); }
    QString path() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
};

} // namespace pivora::test
