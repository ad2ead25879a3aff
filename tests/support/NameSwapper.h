// Another writer of the save folder, for tests of a name the app has just created being swapped
// under it. swapName() swaps one name at once; NameSwapper swaps each new file on inotify's word.
// UI thread; a NameSwapper lives for its test's scope.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pivora::test {

enum class Swap { SymbolicLink, HardLink, Fifo, OtherFile, Removed };

// What `path` names becomes `swap`; the links lead to `target`. Made under a hidden name and
// renamed over, as an attacker would, so the name is never missing meanwhile.
inline bool swapName(const QString& path, Swap swap, const QString& target) {
    const QByteArray name = QFile::encodeName(path);
    if (swap == Swap::Removed)
        return ::unlink(name.constData()) == 0;
    static std::atomic<int> serial{0};
    const QByteArray staged = QFile::encodeName(
        QStringLiteral("%1/.swap-%2").arg(QFileInfo(path).absolutePath()).arg(++serial));
    const QByteArray to = QFile::encodeName(target);
    int made = -1;
    switch (swap) {
    case Swap::SymbolicLink:
        made = ::symlink(to.constData(), staged.constData());
        break;
    case Swap::HardLink:
        made = ::link(to.constData(), staged.constData());
        break;
    case Swap::Fifo:
        made = ::mkfifo(staged.constData(), 0644);
        break;
    case Swap::OtherFile: {
        const int fd = ::open(staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        made = fd < 0 ? -1 : ::close(fd);
        break;
    }
    case Swap::Removed:
        break;
    }
    return made == 0 && ::rename(staged.constData(), name.constData()) == 0;
}

// Swaps every regular file created in `folder` for a symbolic link to `target` as soon as
// inotify reports it (hidden names aside: the app's temporary files and its own staging).
// While it lives, the UI thread handles no event before every creation reported so far is
// swapped, so an awaited create that resumes through an event always meets the swap. A pool job
// that ends before its awaiter looks resumes at once, without one: where that matters, hold the
// pool (HeldPool) until the create is queued.
class NameSwapper : public QObject {
public:
    NameSwapper(const QString& folder, QString target)
        : folder_(folder), target_(std::move(target)),
          inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        ok_ = inotify_ >= 0 && wake_ >= 0 &&
              ::inotify_add_watch(inotify_, QFile::encodeName(folder).constData(), IN_CREATE) >= 0;
        thread_ = std::thread([this] { watch(); });
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~NameSwapper() override {
        QCoreApplication::instance()->removeEventFilter(this);
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(inotify_);
        ::close(wake_);
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    bool ok() const { return ok_; }
    // The names swapped so far.
    QStringList swapped() const {
        std::lock_guard lock(mutex_);
        return swapped_;
    }

protected:
    bool eventFilter(QObject*, QEvent*) override {
        settle();
        return false;
    }

private:
    // Returns once no reported creation waits: nothing unread, and no batch in work (the
    // watcher holds the lock from its read to its last swap).
    void settle() const {
        QDeadlineTimer deadline(std::chrono::seconds(5));
        while (!deadline.hasExpired()) {
            {
                std::lock_guard lock(mutex_);
                int unread = 0;
                if (::ioctl(inotify_, FIONREAD, &unread) != 0 || unread == 0)
                    return;
            }
            QThread::usleep(100);
        }
    }

    void watch() {
        pollfd fds[] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN)
                return;
            std::lock_guard lock(mutex_);
            alignas(inotify_event) char buffer[4096];
            ssize_t n;
            while ((n = ::read(inotify_, buffer, sizeof buffer)) > 0) {
                for (char* p = buffer; p < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(p);
                    p += sizeof(inotify_event) + event->len;
                    const QString name = QFile::decodeName(event->len ? event->name : "");
                    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
                        continue;
                    const QString path = folder_ + QLatin1Char('/') + name;
                    struct stat st {};
                    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 &&
                        S_ISREG(st.st_mode) && swapName(path, Swap::SymbolicLink, target_))
                        swapped_ << name;
                }
            }
        }
    }

    const QString folder_;
    const QString target_;
    const int inotify_;
    const int wake_;
    bool ok_ = false;
    mutable std::mutex mutex_;
    QStringList swapped_;
    std::thread thread_;
};

} // namespace pivora::test
