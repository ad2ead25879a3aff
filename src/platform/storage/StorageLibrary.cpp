/*
 * Picks the save folder from the environment variable or the standard Pictures location, and
 * leaves it empty when the chosen source gives no usable folder. The asynchronous form runs the
 * same lookup on the pool.
 */
#include "platform/storage/StorageLibrary.h"

#include "platform/runtime/Async.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace pivora::platform {

StorageLibrary StorageLibrary::lookup(KnownLibraryId) {
    StorageLibrary library;
    // Once set, the variable decides alone: an empty value or a folder that cannot be created does
    // not fall back to Pictures.
    if (qEnvironmentVariableIsSet("PIVORA_PICTURES_DIR")) {
        const QString dir = qEnvironmentVariable("PIVORA_PICTURES_DIR");
        if (!dir.isEmpty() && QDir().mkpath(dir))
            library.saveFolder_.emplace(dir);
        return library;
    }
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QFileInfo info(dir);
    // Canonical paths resolve links, so a Pictures folder that is a link to the home folder is
    // refused too.
    if (!dir.isEmpty() && info.isDir() &&
        info.canonicalFilePath() != QFileInfo(QDir::homePath()).canonicalFilePath())
        library.saveFolder_.emplace(info.absoluteFilePath());
    return library;
}

QCoro::Task<StorageLibrary> StorageLibrary::GetLibraryAsync(KnownLibraryId id) {
    auto job = [id] {
        return lookup(id);
    };
    StorageLibrary library = co_await runOnPool(std::move(job));
    co_return library;
}

} // namespace pivora::platform
