// A file on disk by its absolute path: opened as a random-access stream, or copied over another
// file. A value type; its operations may be awaited on any thread with an event loop (the UI
// thread in the app). Created by StorageFolder, or directly from a path.
//
// Writing is all-or-nothing. OpenAsync(FileAccessMode::ReadWrite) gives a stream whose bytes
// reach this file only when the stream commits them: on a successful FlushAsync() or on
// Close(), by an atomic rename of a synced temporary file in the same folder (see
// FileRandomAccessStream). Until then, and after any failure, the file keeps its old content
// (or stays absent). CopyAndReplaceAsync replaces the target the same way.
//
// A file made by StorageFolder remembers which file it made: another writer of the folder may
// swap the name for a link or another file, and neither openForWriting nor OpenAsync goes there.
#pragma once

#include "platform/streams/FileIdentity.h"
#include "platform/streams/IRandomAccessStream.h"

#include <QFile>
#include <QString>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace pivora::platform {

enum class FileAccessMode { Read, ReadWrite };

class StorageFile {
public:
    StorageFile() = default;
    explicit StorageFile(QString absolutePath);

    QString Path() const { return path_; }
    QString Name() const;

    // Throw std::system_error when the file cannot be opened (Read: also when it is absent).
    QCoro::Task<std::shared_ptr<IRandomAccessStream>> OpenReadAsync() const;
    QCoro::Task<std::shared_ptr<IRandomAccessStream>> OpenAsync(FileAccessMode mode) const;

    // Replaces `fileToReplace`'s content with this file's. Throws std::system_error.
    QCoro::Task<> CopyAndReplaceAsync(StorageFile fileToReplace) const;

    // The file itself, emptied and open for writing, for a writer that cannot work through
    // OpenAsync's copy (a recorder). Never through a symbolic link at the name: a file made by
    // StorageFolder must still be the very file made; any other is created when absent. Throws
    // std::system_error (ELOOP for a link, ESTALE for another file at the name). Blocking.
    std::unique_ptr<QFile> openForWriting() const;

private:
    friend class StorageFolder;
    StorageFile(QString absolutePath, FileIdentity created);

    QString path_;
    std::optional<FileIdentity> created_;
};

} // namespace pivora::platform
