// A file on disk by its absolute path: opened as a random-access stream, or copied over another
// file. A value type; its operations may be awaited on any thread with an event loop (the UI
// thread in the app). Created by StorageFolder, or directly from a path.
//
// Writing is all-or-nothing. OpenAsync(FileAccessMode::ReadWrite) gives a stream whose bytes
// reach this file only when the stream commits them: on a successful FlushAsync() or on
// Close(), by an atomic rename of a synced temporary file in the same folder (see
// FileRandomAccessStream). Until then, and after any failure, the file keeps its old content
// (or stays absent). CopyAndReplaceAsync replaces the target the same way.
#pragma once

#include "platform/streams/IRandomAccessStream.h"

#include <QString>
#include <memory>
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

private:
    QString path_;
};

} // namespace pivora::platform
