// A random-access stream over a file on disk, opened by StorageFile. Shared through
// std::shared_ptr; content access is thread-safe.
//
// A writable stream never writes the file in place. Its bytes go to a hidden temporary file in
// the same folder, which FlushAsync() (and Close()) moves over the file in one atomic rename
// after syncing it to disk. So the file always holds either its old content or the whole new
// one, never a part: a stream that is destroyed or Discard()ed without a commit leaves the file
// as it was (or absent, if it did not exist), and a failed commit leaves it untouched too.
#pragma once

#include "platform/streams/FileIdentity.h"
#include "platform/streams/IRandomAccessStream.h"

#include <QFile>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

namespace pivora::platform {

class FileRandomAccessStream final : public IRandomAccessStream {
public:
    enum class Mode { Read, ReadWrite };

    // Throws std::system_error when the file cannot be opened (or, for ReadWrite, when the
    // temporary file cannot be made). A ReadWrite stream starts from the file's content only when
    // the name holds a regular file, reached without a link, that is `expected` when given; else
    // it starts empty, as for an absent file.
    static std::shared_ptr<FileRandomAccessStream> open(const QString& path, Mode mode,
                                                        std::optional<FileIdentity> expected = {});
    ~FileRandomAccessStream() override;

    QString path() const { return path_; }

    bool CanRead() const override { return true; }
    bool CanWrite() const override { return mode_ == Mode::ReadWrite; }
    quint64 Size() const override;
    void SetSize(quint64 size) override;
    // Commits pending writes, then closes. A failed commit is logged, and the file keeps its
    // old content; call FlushAsync() first to learn of it.
    void Close() override;
    bool isClosed() const override;
    // Commits the bytes written so far to the file; false when that failed (the file is then
    // unchanged and the written bytes stay pending).
    QCoro::Task<bool> FlushAsync() override;

    QByteArray readAt(quint64 offset, quint64 count) const override;
    void writeAt(quint64 offset, const QByteArray& bytes) override;

    // FlushAsync()'s work, blocking: for code already on a pool thread.
    bool commit();
    // Drops the bytes not yet committed and closes.
    void Discard();

private:
    FileRandomAccessStream(QString path, Mode mode, std::optional<FileIdentity> expected);
    void checkOpen() const;
    void beginWork();          // starts a temporary copy to write to
    void prepareWriteLocked(); // open, writable, and writing to the temporary copy
    bool commitLocked();
    void closeLocked();

    mutable QMutex mutex_;
    const QString path_;
    const Mode mode_;
    const std::optional<FileIdentity> expected_;
    std::unique_ptr<QFile> file_; // the file itself, or the temporary copy while writing
    QString tempPath_;            // set while file_ is the temporary copy
    bool dirty_ = false;
    bool closed_ = false;
};

} // namespace pivora::platform
