// Which file on disk a name held at one moment (device and inode), and opening a name only as
// that file: another writer of the folder may swap the name for a link or another file. A value
// type; any thread.
#pragma once

#include <QFile>
#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace pivora::platform {

struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;

    static FileIdentity of(const struct stat& st) {
        return {quint64(st.st_dev), quint64(st.st_ino)};
    }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Opens `path` with `flags` (O_NOFOLLOW and O_CLOEXEC added) as a regular file that, when
// `expected` is given, is that very file. Never through a symbolic link at the name (ELOOP), nor
// blocked by a FIFO there (opened non-blocking, then refused). Returns the descriptor, or -1 with
// errno set: EINVAL for what is not a regular file, ESTALE for another file than `expected`.
inline int openAsFile(const QString& path, int flags, std::optional<FileIdentity> expected = {},
                      mode_t createMode = 0666) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, createMode);
    if (fd < 0)
        return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (expected && FileIdentity::of(st) != *expected)
        err = ESTALE;
    else if (!(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (err) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace pivora::platform
