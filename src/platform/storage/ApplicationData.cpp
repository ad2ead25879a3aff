/*
 * Works out the folder afresh on each call and creates it, with any missing parents, before
 * returning it.
 */
#include "platform/storage/ApplicationData.h"

#include <QDir>
#include <QStandardPaths>
#include <cerrno>
#include <system_error>

namespace pivora::platform {

StorageFolder ApplicationData::LocalFolder() {
    QString dir = qEnvironmentVariable("PIVORA_LOCAL_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // mkpath() also succeeds for a folder that already exists, so that case does not throw.
    if (dir.isEmpty() || !QDir().mkpath(dir))
        throw std::system_error(ENOENT, std::generic_category(),
                                "no local folder at " + dir.toStdString());
    return StorageFolder(dir);
}

} // namespace pivora::platform
