// A folder on disk in which the app creates its photo and video files. A value type; its
// operations may be awaited on any thread that runs an event loop (the UI thread in the app).
// Obtained from StorageLibrary (Pictures save folder) or ApplicationData (local folder).
#pragma once

#include "platform/storage/StorageFile.h"

#include <QString>
#include <qcorotask.h>

namespace pivora::platform {

enum class CreationCollisionOption {
    // A taken name becomes "name (2).ext", then "name (3).ext", ...
    GenerateUniqueName,
    FailIfExists,
};

class StorageFolder {
public:
    explicit StorageFolder(QString absolutePath);

    QString Path() const { return path_; }

    // Creates an empty file. The name is claimed atomically (exclusive create), so two calls at
    // once never get the same file. Throws std::system_error when the file cannot be created
    // (EEXIST for a taken name under FailIfExists) and std::invalid_argument for a name that is
    // not a plain file name.
    QCoro::Task<StorageFile> CreateFileAsync(QString desiredName, CreationCollisionOption option);

    // The same, without waiting; runs on the calling thread.
    StorageFile createFile(const QString& desiredName, CreationCollisionOption option) const;

private:
    QString path_;
};

} // namespace pivora::platform
