#include "platform/storage/StorageFolder.h"

#include "platform/runtime/Async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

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

// Which file was created; nothing when the name is taken; throws on any other error.
std::optional<FileIdentity> createExclusive(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)) {
        struct stat st {};
        if (::fstat(file.handle(), &st) != 0) {
            const int err = errno;
            throw std::system_error(err, std::generic_category(),
                                    ("cannot inspect " + path).toStdString());
        }
        return FileIdentity::of(st);
    }
    const int err = errno;
    // A dangling link takes the name too.
    const QFileInfo taken(path);
    if (taken.exists() || taken.isSymLink())
        return std::nullopt;
    throw std::system_error(err ? err : EIO, std::generic_category(),
                            ("cannot create " + path + ": " + file.errorString()).toStdString());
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
    if (const auto created = createExclusive(path))
        return StorageFile(path, *created);
    if (option == CreationCollisionOption::FailIfExists)
        throw std::system_error(EEXIST, std::generic_category(), "exists: " + path.toStdString());
    for (int n = 2; n <= MaxUniqueAttempts; ++n) {
        path = dir.filePath(numberedName(desiredName, n));
        if (const auto created = createExclusive(path))
            return StorageFile(path, *created);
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
