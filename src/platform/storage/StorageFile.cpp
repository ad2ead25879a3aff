/*
 * Opens and copies files in pool jobs, so the awaiting thread is not held up by the disk. Opening
 * yields a FileRandomAccessStream in the matching mode, and errors thrown in a job are
 * std::system_error.
 */
#include "platform/storage/StorageFile.h"

#include "platform/runtime/Async.h"
#include "platform/streams/FileRandomAccessStream.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <system_error>

namespace pivora::platform {

StorageFile::StorageFile(QString absolutePath) : path_(std::move(absolutePath)) {}

QString StorageFile::Name() const {
    return QFileInfo(path_).fileName();
}

QCoro::Task<std::shared_ptr<IRandomAccessStream>> StorageFile::OpenReadAsync() const {
    co_return co_await OpenAsync(FileAccessMode::Read);
}

QCoro::Task<std::shared_ptr<IRandomAccessStream>>
StorageFile::OpenAsync(FileAccessMode mode) const {
    // The job captures a copy of the path, not this object, which may be gone before the job has
    // run.
    const QString path = path_;
    const auto streamMode = mode == FileAccessMode::Read ? FileRandomAccessStream::Mode::Read
                                                         : FileRandomAccessStream::Mode::ReadWrite;
    // Opening for writing copies the current content: not on the UI thread.
    // Started in a statement of its own: GCC 12 destroys a lambda argument inside a co_await
    // expression twice.
    auto task = runOnPool([path, streamMode]() -> std::shared_ptr<IRandomAccessStream> {
        return FileRandomAccessStream::open(path, streamMode);
    });
    co_return co_await std::move(task);
}

QCoro::Task<> StorageFile::CopyAndReplaceAsync(StorageFile fileToReplace) const {
    const QString source = path_;
    const QString target = fileToReplace.Path();
    auto task = runOnPool([source, target] {
        QFile in(source);
        // Cleared first, so that a failure that sets no errno is reported as ENOENT and not with a
        // stale code.
        errno = 0;
        if (!in.open(QIODevice::ReadOnly))
            throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                    ("cannot open " + source).toStdString());
        // QSaveFile writes to a temporary file, and only commit() puts it in the target's place.
        // The chain stops at the first failure, and the uncommitted file is then discarded with
        // the target untouched.
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(in.readAll()) < 0 || !out.commit())
            throw std::system_error(
                EIO, std::generic_category(),
                ("cannot replace " + target + ": " + out.errorString()).toStdString());
    });
    co_await std::move(task);
}

} // namespace pivora::platform
