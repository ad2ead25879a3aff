/*
 * Serves reads and writes through one QFile, file_, whose meaning changes over time. A Read stream
 * holds the file itself; a ReadWrite stream holds a temporary copy made by beginWork(), and writes
 * to it set dirty_. commitLocked() renames the copy over the path and clears tempPath_, so the
 * next write has to call beginWork() again. The mutex guards all of this and is not recursive:
 * beginWork(), checkOpen() and the methods ending in Locked expect the caller to hold it.
 */
#include "platform/streams/FileRandomAccessStream.h"

#include "platform/Logging.h"
#include "platform/runtime/Async.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pivora::platform {

namespace {

// Takes the caller's code first, then errno, then EIO, so the exception never carries 0, which
// means success.
[[noreturn]] void throwFileError(const QString& what, const QFile& file, int err = 0) {
    const int code = err ? err : (errno ? errno : EIO);
    throw std::system_error(
        code, std::generic_category(),
        (what + " " + file.fileName() + ": " + file.errorString()).toStdString());
}

// The rename itself survives a power cut only once the folder is synced. Errors are ignored, as
// the new content is already in place by then.
void syncFolderOf(const QString& path) {
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

FileRandomAccessStream::FileRandomAccessStream(QString path, Mode mode,
                                               std::optional<FileIdentity> expected)
    : path_(std::move(path)), mode_(mode), expected_(expected) {}

FileRandomAccessStream::~FileRandomAccessStream() {
    Discard();
}

std::shared_ptr<FileRandomAccessStream>
FileRandomAccessStream::open(const QString& path, Mode mode, std::optional<FileIdentity> expected) {
    // Not make_shared, which cannot reach the private constructor.
    std::shared_ptr<FileRandomAccessStream> stream(
        new FileRandomAccessStream(path, mode, expected));
    if (mode == Mode::Read) {
        stream->file_ = std::make_unique<QFile>(path);
        errno = 0;
        if (!stream->file_->open(QIODevice::ReadOnly))
            throwFileError("cannot open", *stream->file_, errno == 0 ? ENOENT : errno);
    } else {
        QMutexLocker lock(&stream->mutex_);
        stream->beginWork();
    }
    return stream;
}

void FileRandomAccessStream::beginWork() {
    const QFileInfo info(path_);
    // The copy starts with the current content, so reads see the file until it is rewritten.
    // Content and mode come only from the file this stream is for: a name that another writer of
    // the folder swapped for a link or another file counts as absent, so nothing it leads to is
    // read into the folder, and the commit's rename replaces it.
    QFile current;
    QFile* from = nullptr;
    // After a commit file_ still refers to the committed file, so the new copy is taken from that
    // handle even if the name has been swapped since. Reads and writes have moved its position,
    // hence the seek.
    if (file_) {
        file_->seek(0);
        from = file_.get();
    } else if (const int fd = openAsFile(path_, O_RDONLY, expected_); fd >= 0) {
        if (!current.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw std::system_error(EIO, std::generic_category(),
                                    ("cannot open " + path_).toStdString());
        }
        from = &current;
    } else if (errno != ENOENT && errno != ELOOP && errno != EINVAL && errno != ESTALE) {
        // Anything else, such as EACCES, must stop here: starting empty would let a commit replace
        // content that exists but could not be read.
        const int err = errno;
        throw std::system_error(err, std::generic_category(),
                                ("cannot open " + path_).toStdString());
    }
    // Made by hand rather than with QTemporaryFile, so the umask applies as for any new file.
    int fd = -1;
    QString tempPath;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // In the target's own folder, because rename cannot cross file systems. For photo.jpg and
        // the random number 0x1a2b the name is .photo.jpg.00001a2b.part.
        tempPath = QStringLiteral("%1/.%2.%3.part")
                       .arg(info.absolutePath(), info.fileName())
                       .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // O_EXCL refuses a name already in use; only that clash is worth another number, up to 100
        // tries.
        fd = ::open(QFile::encodeName(tempPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int err = errno;
        throw std::system_error(err, std::generic_category(),
                                ("cannot create a temporary file for " + path_).toStdString());
    }
    struct stat existing {};
    // The rename puts a new inode at the name, so the old mode is carried over: 0640 stays 0640,
    // since fchmod ignores the umask.
    if (from && ::fstat(from->handle(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);
    auto work = std::make_unique<QFile>(tempPath);
    if (!work->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(tempPath);
        throwFileError("cannot open", *work);
    }
    // Copying does not set dirty_, so a stream opened and closed without a write leaves the file
    // alone, or absent.
    if (from && work->write(from->readAll()) < 0) {
        QFile::remove(tempPath);
        throwFileError("cannot write", *work);
    }
    // Assigned last: if a step above throws, file_ and tempPath_ still describe the previous
    // state.
    file_ = std::move(work);
    tempPath_ = tempPath; // not fileName(): a QFile opened on a descriptor forgets it
}

void FileRandomAccessStream::checkOpen() const {
    if (closed_ || !file_)
        throw StreamError("stream is closed");
}

quint64 FileRandomAccessStream::Size() const {
    QMutexLocker lock(&mutex_);
    return file_ && !closed_ ? quint64(file_->size()) : 0;
}

void FileRandomAccessStream::prepareWriteLocked() {
    checkOpen();
    if (mode_ != Mode::ReadWrite)
        throw StreamError("stream is read-only");
    // An empty tempPath_ means file_ is the committed file, and writing to it would change that in
    // place.
    if (tempPath_.isEmpty())
        beginWork();
}

void FileRandomAccessStream::SetSize(quint64 size) {
    QMutexLocker lock(&mutex_);
    prepareWriteLocked();
    if (!file_->resize(qint64(size)))
        throw StreamError("cannot resize " + path_.toStdString());
    dirty_ = true;
}

QByteArray FileRandomAccessStream::readAt(quint64 offset, quint64 count) const {
    QMutexLocker lock(&mutex_);
    checkOpen();
    const quint64 size = quint64(file_->size());
    // Also keeps size - offset below from wrapping round. With size 100, offset 90 and count 50,
    // min(50, 10) reads 10 bytes.
    if (offset >= size)
        return QByteArray();
    if (!file_->seek(qint64(offset)))
        throw StreamError("cannot seek in " + path_.toStdString());
    const QByteArray bytes = file_->read(qint64(std::min(count, size - offset)));
    // At least one byte lies at offset here, so a null array means a failed read unless none was
    // asked for.
    if (bytes.isNull() && count > 0)
        throw StreamError("cannot read " + path_.toStdString());
    return bytes;
}

void FileRandomAccessStream::writeAt(quint64 offset, const QByteArray& bytes) {
    QMutexLocker lock(&mutex_);
    prepareWriteLocked();
    // The bytes may still sit in QFile's buffer, so a full disk may show only when commitLocked()
    // flushes.
    if (!file_->seek(qint64(offset)) || file_->write(bytes) != bytes.size())
        throw StreamError("cannot write " + path_.toStdString());
    dirty_ = true;
}

bool FileRandomAccessStream::commitLocked() {
    if (!dirty_ || tempPath_.isEmpty())
        return true;
    // flush() hands Qt's buffer to the system and fsync() puts it on disk. Both come before the
    // rename, or a crash could leave the name on incomplete content. A failure keeps dirty_ and
    // tempPath_, so the commit can be tried again.
    if (!file_->flush() || ::fsync(file_->handle()) != 0) {
        qCWarning(lcPlatform) << "cannot sync" << tempPath_;
        return false;
    }
    if (::rename(QFile::encodeName(tempPath_).constData(), QFile::encodeName(path_).constData()) !=
        0) {
        qCWarning(lcPlatform) << "cannot move" << tempPath_ << "to" << path_;
        return false;
    }
    syncFolderOf(path_);
    // The open handle now is the file itself; the next write starts a new copy.
    tempPath_.clear();
    dirty_ = false;
    return true;
}

QCoro::Task<bool> FileRandomAccessStream::FlushAsync() {
    {
        QMutexLocker lock(&mutex_);
        checkOpen();
        if (!dirty_)
            co_return true;
    }
    // fsync can take long on a slow disk: not on the UI thread.
    auto self = std::static_pointer_cast<FileRandomAccessStream>(shared_from_this());
    auto task = runOnPool([self] { return self->commit(); }); // not inside co_await: GCC 12
    co_return co_await std::move(task);
}

bool FileRandomAccessStream::commit() {
    QMutexLocker lock(&mutex_);
    // The stream may have been closed between FlushAsync()'s check and this job; that gives false.
    return !closed_ && commitLocked();
}

void FileRandomAccessStream::closeLocked() {
    if (file_)
        file_->close();
    // After a commit tempPath_ is empty, so only an uncommitted copy is removed, never the file
    // itself.
    if (!tempPath_.isEmpty())
        QFile::remove(tempPath_);
    tempPath_.clear();
    file_.reset();
    dirty_ = false;
    closed_ = true;
}

void FileRandomAccessStream::Close() {
    QMutexLocker lock(&mutex_);
    if (closed_)
        return;
    // Closing goes on after a failed commit, and closeLocked() then deletes the copy with the
    // pending bytes.
    if (!commitLocked())
        qCWarning(lcPlatform) << "dropped the unsaved content of" << path_;
    closeLocked();
}

bool FileRandomAccessStream::isClosed() const {
    QMutexLocker lock(&mutex_);
    return closed_;
}

// Skips the commit, and does nothing on a closed stream, so the destructor may call it after
// Close().
void FileRandomAccessStream::Discard() {
    QMutexLocker lock(&mutex_);
    if (!closed_)
        closeLocked();
}

} // namespace pivora::platform
