// Files opened as streams: reading, and all-or-nothing writing through a committed copy.
#include "platform/storage/StorageFile.h"
#include "support/QtTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>

namespace pivora::platform {
namespace {

using namespace pivora::test;

// Tells whether the open failed with a std::system_error. A task that succeeded and one that
// failed with another exception type both give false, so the caller's EXPECT_TRUE covers both the
// failure and its kind.
bool failsWithSystemError(QCoro::Task<std::shared_ptr<IRandomAccessStream>> task) {
    const std::exception_ptr error = failureOf(task);
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so a task without a failure has
        // to skip this and fall through to false.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::system_error&) {
        return true;
    } catch (...) {
    }
    return false;
}

// googletest builds a new fixture for each test, so each one starts with its own empty folder and
// entries() lists only what that test left behind.
class StorageFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    StorageFile make(const QString& name, const QByteArray& content) {
        QFile file(path(name));
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        return StorageFile(path(name));
    }
    // Reads the disk through a separate QFile, so it shows what other readers of the path would
    // see, not the pending content of an open stream. A file that cannot be opened gives an empty
    // array, the same as an empty file.
    QByteArray contentOf(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Every entry of the folder, hidden temporary files included.
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Removes the folder with everything in it when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(StorageFileTest, OpensForReading) {
    const auto file = make("a.bin", "hello file");
    EXPECT_EQ(file.Name(), "a.bin");
    const auto stream = run(file.OpenReadAsync());
    EXPECT_EQ(stream->Size(), 10u);
    EXPECT_FALSE(stream->CanWrite());
    // Asking for more than is left gives a short read: "hello file" has 10 bytes, so offset 6
    // leaves 4 of the 100 requested.
    EXPECT_EQ(stream->readAt(6, 100), "file");
    EXPECT_THROW(stream->writeAt(0, "x"), StreamError);
}

TEST_F(StorageFileTest, OpeningAMissingFileForReadingFails) {
    EXPECT_TRUE(failsWithSystemError(StorageFile(path("missing")).OpenReadAsync()));
}

TEST_F(StorageFileTest, WritesReachTheFileOnlyWhenCommitted) {
    const auto file = make("photo.jpg", "old");
    const auto stream = run(file.OpenAsync(FileAccessMode::ReadWrite));
    EXPECT_EQ(stream->readAll(), "old");
    stream->writeAt(0, "new content");
    // The stream reads back its own pending write, while the file on disk still has the old bytes
    // until the flush.
    EXPECT_EQ(stream->readAll(), "new content");
    EXPECT_EQ(contentOf("photo.jpg"), "old");
    EXPECT_TRUE(run(stream->FlushAsync()));
    EXPECT_EQ(contentOf("photo.jpg"), "new content");
    // Later writes are pending again until the next commit, here the close.
    stream->writeAt(0, "NEW");
    EXPECT_EQ(contentOf("photo.jpg"), "new content");
    stream->Close();
    // Only the first 3 of the 11 bytes were overwritten, so the rest of the earlier commit
    // remains: the second round of writing builds on the committed content and does not start from
    // an empty file.
    EXPECT_EQ(contentOf("photo.jpg"), "NEW content");
    // The listing includes hidden files, so a working copy left behind after the commit would
    // appear here.
    EXPECT_EQ(entries(), QStringList{"photo.jpg"});
}

TEST_F(StorageFileTest, AStreamDroppedWithoutACommitLeavesTheFile) {
    const auto file = make("photo.jpg", "old");
    {
        // The only reference to the stream ends with this block, with neither FlushAsync nor Close
        // called, so destruction alone must not count as a commit.
        const auto stream = run(file.OpenAsync(FileAccessMode::ReadWrite));
        stream->writeAt(0, "half a pho");
    }
    EXPECT_EQ(contentOf("photo.jpg"), "old");
    EXPECT_EQ(entries(), QStringList{"photo.jpg"});
}

TEST_F(StorageFileTest, AFileThatDidNotExistAppearsOnlyWhole) {
    const StorageFile file(path("new.jpg"));
    const auto stream = run(file.OpenAsync(FileAccessMode::ReadWrite));
    stream->writeAt(0, "complete");
    // Until the commit not even an empty file may appear under the final name, or a reader could
    // pick up an incomplete picture.
    EXPECT_FALSE(QFile::exists(path("new.jpg")));
    stream->Close();
    EXPECT_EQ(contentOf("new.jpg"), "complete");
}

TEST_F(StorageFileTest, ACommittedFileKeepsItsPermissions) {
    const auto file = make("shared.jpg", "old");
    // A commit that puts a new file in place of the old one would give it that new file's mode.
    // 0640 differs from the common defaults 0644 and 0600, so a lost mode would be noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(path("shared.jpg")).constData(), 0640), 0);
    const auto stream = run(file.OpenAsync(FileAccessMode::ReadWrite));
    stream->writeAt(0, "new");
    stream->Close();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("shared.jpg")).constData(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(StorageFileTest, OpeningForWritingInAFolderThatIsGoneFails) {
    // The failure has to come from opening, before the caller has written anything that could not
    // be stored.
    EXPECT_TRUE(failsWithSystemError(
        StorageFile(path("no/such/folder/x.jpg")).OpenAsync(FileAccessMode::ReadWrite)));
}

TEST_F(StorageFileTest, CopyAndReplaceOverwritesTheTarget) {
    // Far longer than the target's old text, so the target has to grow, and a copy that stopped
    // early would not match.
    const auto source = make("source", QByteArray(100000, 'x'));
    const auto target = make("target", "a longer old content than nothing");
    run(source.CopyAndReplaceAsync(target));
    EXPECT_EQ(contentOf("target"), QByteArray(100000, 'x'));
    EXPECT_EQ(contentOf("source"), QByteArray(100000, 'x'));
    EXPECT_EQ(entries(), (QStringList{"source", "target"}));
}

} // namespace
} // namespace pivora::platform
