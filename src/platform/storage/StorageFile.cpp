/*
 * Turns a path, and the identity of the file made there if known, into streams, copies and plain
 * files. The coroutines copy what they need into locals, hand the blocking work to the pool and
 * await it. openForWriting() instead works on the calling thread and on the file itself, so what
 * it cuts or writes is not undone by a later failure.
 */
#include "platform/storage/StorageFile.h"

#include "platform/runtime/Async.h"
#include "platform/streams/FileRandomAccessStream.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace pivora::platform {

StorageFile::StorageFile(QString absolutePath) : path_(std::move(absolutePath)) {}

StorageFile::StorageFile(QString absolutePath, FileIdentity created)
    : path_(std::move(absolutePath)), created_(created) {}

QString StorageFile::Name() const {
    return QFileInfo(path_).fileName();
}

QCoro::Task<std::shared_ptr<IRandomAccessStream>> StorageFile::OpenReadAsync() const {
    co_return co_await OpenAsync(FileAccessMode::Read);
}

QCoro::Task<std::shared_ptr<IRandomAccessStream>>
StorageFile::OpenAsync(FileAccessMode mode) const {
    // The job captures these copies and not this object, which may be gone before the pool runs
    // it.
    const QString path = path_;
    const std::optional<FileIdentity> created = created_;
    const auto streamMode = mode == FileAccessMode::Read ? FileRandomAccessStream::Mode::Read
                                                         : FileRandomAccessStream::Mode::ReadWrite;
    // Opening for writing copies the current content: not on the UI thread.
    // Started in a statement of its own: GCC 12 destroys a lambda argument inside a co_await
    // expression twice.
    auto task = runOnPool([path, streamMode, created]() -> std::shared_ptr<IRandomAccessStream> {
        return FileRandomAccessStream::open(path, streamMode, created);
    });
    co_return co_await std::move(task);
}

QCoro::Task<> StorageFile::CopyAndReplaceAsync(StorageFile fileToReplace) const {
    const QString source = path_;
    const QString target = fileToReplace.Path();
    auto task = runOnPool([source, target] {
        QFile in(source);
        // Cleared so that a failure which sets no errno is reported as ENOENT, not as some earlier
        // error.
        errno = 0;
        if (!in.open(QIODevice::ReadOnly))
            throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                    ("cannot open " + source).toStdString());
        QSaveFile out(target);
        // The target changes only in commit(), which renames QSaveFile's temporary file over it; a
        // failure before that leaves the old content. An empty source writes 0 bytes, which
        // passes, and empties the target.
        if (!out.open(QIODevice::WriteOnly) || out.write(in.readAll()) < 0 || !out.commit())
            throw std::system_error(
                EIO, std::generic_category(),
                ("cannot replace " + target + ": " + out.errorString()).toStdString());
    });
    co_await std::move(task);
}

std::unique_ptr<QFile> StorageFile::openForWriting() const {
    // Not O_TRUNC: a name swapped for another file must be refused before anything is cut.
    const int fd = openAsFile(path_, created_ ? O_WRONLY : O_WRONLY | O_CREAT, created_);
    // For a file with a known identity O_CREAT is left out, so one deleted meanwhile fails with
    // ENOENT instead of being made anew.
    if (fd < 0) {
        // Saved first, since building the message may change errno.
        const int err = errno;
        throw std::system_error(err, std::generic_category(),
                                ("cannot open " + path_ + " for writing").toStdString());
    }
    auto file = std::make_unique<QFile>();
    if (::ftruncate(fd, 0) != 0 ||
        !file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        const int err = errno ? errno : EIO;
        ::close(fd);
        throw std::system_error(err, std::generic_category(),
                                ("cannot open " + path_ + " for writing").toStdString());
    }
    return file;
}

} // namespace pivora::platform
