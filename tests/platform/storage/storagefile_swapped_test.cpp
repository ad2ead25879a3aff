// A name the app created and another writer of the folder swapped before the app wrote it: the
// recorder's in-place open refuses it, and a photo stream takes nothing from it.
#include "platform/storage/StorageFolder.h"
#include "support/NameSwapper.h"
#include "support/QtTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <system_error>

namespace pivora::platform {
namespace {

using test::run;
using test::Swap;
using test::swapName;

// Describes the name itself, not what a link leads to. On failure it records the error and returns
// a zeroed struct, so the caller's checks go on with a mode of 0.
struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Gives each test a Pictures folder for the app and, beside it, a file that swaps and links can
// lead to. tmp is declared before outside and folder because both take their paths from it. The
// folder object holds its path before SetUp makes the directory.
class NameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(tmp.path()).mkdir("Pictures"));
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kOutside);
        file.close();
        // Execute bits: no mode a new file gets from the umask has them.
        ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), kOutsideMode), 0);
    }
    // Fails on a name already taken, so the file a test goes on to swap is one the app itself
    // made.
    StorageFile created(const QString& name) {
        return folder.createFile(name, CreationCollisionOption::FailIfExists);
    }
    // Looks at content and mode, since a write through the name would change the first and a chmod
    // through it the second.
    void expectOutsideUntouched() const {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), kOutside);
        EXPECT_EQ(statOf(outside).st_mode & 07777, kOutsideMode);
    }
    // A file that cannot be opened reads as empty, so compare with non-empty content where it must
    // exist.
    static QByteArray contentOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static inline const QByteArray kOutside = QByteArrayLiteral("secret");
    static constexpr mode_t kOutsideMode = 0751;
    QTemporaryDir tmp;
    const QString outside = tmp.filePath("outside.txt");
    StorageFolder folder{tmp.filePath("Pictures")};
};

struct SwapRow {
    const char* name;
    Swap swap;
    // GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
    friend void PrintTo(const SwapRow& row, std::ostream* os) { *os << row.name; }
};

class SwappedName : public NameFixture, public ::testing::WithParamInterface<SwapRow> {};

// Removed is among the rows: for a file the app created, a missing name is refused as well, while
// a StorageFile made from a bare path creates it.
TEST_P(SwappedName, TheRecorderRefusesIt) {
    const StorageFile file = created("clip.mp4");
    ASSERT_TRUE(swapName(file.Path(), GetParam().swap, outside));
    // A FIFO must not block the open until some reader comes.
    EXPECT_THROW(file.openForWriting(), std::system_error);
    expectOutsideUntouched();
}

// The stream must neither read the swapped entry nor write into it. After Close the name holds a
// new regular file with the stream's bytes, and a link there has been replaced, not followed.
TEST_P(SwappedName, APhotoStreamStartsEmptyAndReplacesIt) {
    const StorageFile file = created("photo.jpg");
    ASSERT_TRUE(swapName(file.Path(), GetParam().swap, outside));
    const auto stream = run(file.OpenAsync(FileAccessMode::ReadWrite));
    EXPECT_EQ(stream->readAll(), QByteArray());
    stream->writeAt(0, "jpeg");
    stream->Close();
    const struct stat st = statOf(file.Path());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The new file must not have picked up its mode from the file a link led to.
    EXPECT_NE(st.st_mode & 07777, kOutsideMode);
    EXPECT_EQ(contentOf(file.Path()), QByteArray("jpeg"));
    expectOutsideUntouched();
}

// Each row runs both tests above. The last argument turns its name into the test's suffix, where
// GoogleTest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Swaps, SwappedName,
                         ::testing::Values(SwapRow{"SymbolicLink", Swap::SymbolicLink},
                                           SwapRow{"HardLink", Swap::HardLink},
                                           SwapRow{"Fifo", Swap::Fifo},
                                           SwapRow{"OtherFile", Swap::OtherFile},
                                           SwapRow{"Removed", Swap::Removed}),
                         [](const auto& info) { return std::string(info.param.name); });

using OpenForWriting = NameFixture;

TEST_F(OpenForWriting, WritesIntoTheCreatedFileFromItsStart) {
    const StorageFile file = created("clip.mp4");
    const ino_t inode = statOf(file.Path()).st_ino;
    {
        // Leaves content longer than what is written next. Without emptying the file first, the
        // result would read "mp4t by someone else, longer".
        QFile other(file.Path());
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("left by someone else, longer");
    }
    const auto out = file.openForWriting();
    EXPECT_EQ(out->write("mp4"), 3);
    out->close();
    EXPECT_EQ(contentOf(file.Path()), QByteArray("mp4"));
    // The same inode shows that the file was written in place and not replaced by a new one.
    EXPECT_EQ(statOf(file.Path()).st_ino, inode);
}

TEST_F(OpenForWriting, AFileByPathIsCreatedOrEmptiedButNeverReachedThroughALink) {
    const QString fresh = tmp.filePath("Pictures/fresh.mp4");
    StorageFile(fresh).openForWriting()->write("new");
    EXPECT_EQ(contentOf(fresh), QByteArray("new"));
    // Shorter than before: if the file were not emptied, it would now hold "xew".
    StorageFile(fresh).openForWriting()->write("x");
    EXPECT_EQ(contentOf(fresh), QByteArray("x"));

    const QString link = tmp.filePath("Pictures/link.mp4");
    ASSERT_TRUE(QFile::link(outside, link));
    try {
        StorageFile(link).openForWriting();
        FAIL() << "opened through a link";
    } catch (const std::system_error& e) {
        // The error open gives for a link it was told not to follow, which tells this refusal from
        // other failures.
        EXPECT_EQ(e.code().value(), ELOOP);
    }
    expectOutsideUntouched();
}

// A stream written again after its commit takes the mode of the file it committed, not of what
// the name leads to by then.
TEST_F(OpenForWriting, ASecondCommitKeepsTheStreamsOwnMode) {
    const StorageFile file = created("photo.jpg");
    const auto stream = run(file.OpenAsync(FileAccessMode::ReadWrite));
    stream->writeAt(0, "first");
    ASSERT_TRUE(run(stream->FlushAsync()));
    // Taken after the first commit and before the swap, so it is the committed file's own mode.
    const mode_t mode = statOf(file.Path()).st_mode & 07777;
    ASSERT_TRUE(swapName(file.Path(), Swap::SymbolicLink, outside));
    stream->writeAt(0, "again");
    // Close commits the second write without another flush.
    stream->Close();
    // Compares the name's own mode, so a link left in place or a mode copied from the outside file
    // would show here.
    EXPECT_EQ(statOf(file.Path()).st_mode & 07777, mode);
    EXPECT_EQ(contentOf(file.Path()), QByteArray("again"));
    expectOutsideUntouched();
}

} // namespace
} // namespace pivora::platform
