#include "platform/storage/StorageFolder.h"

#include "platform/runtime/Async.h"

#include <QDir>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace pivora::platform {

namespace {

// Past this many clashes something is wrong with the folder, not with the clock.
constexpr int MaxUniqueAttempts = 10000;

bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// "name.ext" -> "name (n).ext"; a leading dot does not start an extension.
QString numberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

// True when created; false when the name is taken; throws on any other error.
bool createExclusive(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST)
        return false;
    throw std::system_error(errno, std::generic_category(), "cannot create " + path.toStdString());
}

} // namespace

StorageFolder::StorageFolder(QString absolutePath)
    : path_(QDir::cleanPath(QDir(absolutePath).absolutePath())) {}

StorageFile StorageFolder::createFile(const QString& desiredName,
                                      CreationCollisionOption option) const {
    if (!isPlainFileName(desiredName))
        throw std::invalid_argument("not a plain file name: " + desiredName.toStdString());
    const QDir dir(path_);
    QString path = dir.filePath(desiredName);
    if (createExclusive(path))
        return StorageFile(path);
    if (option == CreationCollisionOption::FailIfExists)
        throw std::system_error(EEXIST, std::generic_category(), "exists: " + path.toStdString());
    for (int n = 2; n <= MaxUniqueAttempts; ++n) {
        path = dir.filePath(numberedName(desiredName, n));
        if (createExclusive(path))
            return StorageFile(path);
    }
    throw std::system_error(EEXIST, std::generic_category(),
                            "no free name for " + desiredName.toStdString());
}

QCoro::Task<StorageFile> StorageFolder::CreateFileAsync(QString desiredName,
                                                        CreationCollisionOption option) {
    // A copy of the folder travels to the pool, so the awaiter's object may go meanwhile. The
    // job is a named local: a capturing lambda temporary inside co_await is miscompiled.
    auto job = [folder = *this, desiredName, option] {
        return folder.createFile(desiredName, option);
    };
    StorageFile file = co_await runOnPool(std::move(job));
    co_return file;
}

} // namespace pivora::platform
