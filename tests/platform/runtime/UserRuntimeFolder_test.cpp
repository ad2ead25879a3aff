/*
 * Checks how the folder for a user's runtime files is chosen. The first test puts one entry after
 * another from a table at the fallback's name and sees whether ensurePrivate accepts it or names
 * the reason for refusing. The second steers find through the environment: an existing session
 * folder is taken, and a missing one leads to the fallback.
 */
#include "platform/runtime/UserRuntimeFolder.h"
#include "support/OtherUser.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pivora::platform;
using namespace pivora::test;

namespace {

// What may be at the fallback's name before we look, made by us or by another user. `make`
// runs in a forked child for another user, so it makes system calls only.
struct Found {
    const char* what;
    bool byOtherUser;
    // Returns 0 when the entry was made. The second path matters to the link maker alone.
    int (*make)(const char* path, const char* ourFolder);
    const char* refusal; // in the problem text; null when the folder is fit
};

// Leaves the name free, so the folder checked afterwards must have been made by ensurePrivate.
int nothing(const char*, const char*) {
    return 0;
}
int folder0700(const char* path, const char*) {
    return ::mkdir(path, 0700);
}
// The umask cuts the mode given to mkdir: with 022, 0777 would come out as 0755. The chmod sets it
// in full.
int folder0777(const char* path, const char*) {
    return ::mkdir(path, 0777) || ::chmod(path, 0777);
}
// Under a umask of 077 mkdir alone would give 0700, and the case would test a private folder
// instead.
int folder0755(const char* path, const char*) {
    return ::mkdir(path, 0755) || ::chmod(path, 0755);
}
// A failed open gives -1, and closing that fails too, so one result covers both calls.
int file(const char* path, const char*) {
    return ::close(::open(path, O_CREAT | O_WRONLY, 0600));
}
// symlink takes the target first and the link's name second, the reverse of the parameters here.
int linkToOurs(const char* path, const char* ourFolder) {
    return ::symlink(ourFolder, path);
}

const Found kCases[] = {
    {"nothing yet", false, nothing, nullptr},
    {"our own private folder", false, folder0700, nullptr},
    {"our folder open to others", false, folder0755, "mode 0755"},
    {"a file", false, file, "is not a folder"},
    {"our link to our own private folder", false, linkToOurs, "symbolic link"},
    {"another user's folder open to all", true, folder0777, "another user (uid"},
    {"another user's private folder", true, folder0700, "another user (uid"},
    {"another user's link to our private folder", true, linkToOurs, "symbolic link"},
};

} // namespace

TEST(UserRuntimeFolder, TheFallbackIsUsedOnlyWhenItIsAPrivateFolderOfOurs) {
    const auto nobody = OtherUser::nobody();
    // Rows that need another user are passed over where there is none. The others still run, and
    // the skip is reported at the end.
    bool untried = false;
    for (const Found& found : kCases) {
        SCOPED_TRACE(found.what);
        if (found.byOtherUser && !nobody) {
            untried = true;
            continue;
        }
        // A new parent for each row, so no row meets what the one before left behind.
        SharedFolder shared;
        const QString path = shared.filePath("pivora-test");
        const QByteArray native = QFile::encodeName(path);
        const QByteArray ours = QFile::encodeName(shared.filePath("ours"));
        ASSERT_EQ(::mkdir(ours.constData(), 0700), 0);
        // Folds any failure, such as -1, into 2. The paths were encoded beforehand, so nothing is
        // converted or allocated when this runs in a forked child.
        auto make = [&] {
            return found.make(native.constData(), ours.constData()) == 0 ? 0 : 2;
        };
        ASSERT_EQ(found.byOtherUser ? nobody->run(make) : make(), 0);

        const QString problem = UserRuntimeFolder::ensurePrivate(path);
        if (!found.refusal) {
            EXPECT_EQ(problem, QString()) << problem.toStdString();
            struct stat made {};
            // lstat does not follow links, so a link to a good folder would fail the check below.
            ASSERT_EQ(::lstat(native.constData(), &made), 0);
            EXPECT_TRUE(S_ISDIR(made.st_mode));
            EXPECT_EQ(made.st_mode & 0777, 0700u);
            continue;
        }
        EXPECT_TRUE(problem.contains(found.refusal)) << problem.toStdString();
        EXPECT_TRUE(problem.startsWith(path)) << "names the folder: " << problem.toStdString();
    }
    if (untried)
        GTEST_SKIP() << "another user's folders not tried: " << OtherUser::kSkipReason;
}

TEST(UserRuntimeFolder, TheSessionsRuntimeFolderIsTakenAsItIs) {
    ScopedEnv env;
    SharedFolder shared;
    env.set("TMPDIR", QFile::encodeName(shared.path()));
    // The session manager's folder is its business: an open one is still used, unchecked.
    env.set("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
    // The fallback's parent is the same folder, so the next check shows that find made nothing
    // there when it had no need to.
    EXPECT_EQ(UserRuntimeFolder::find().path, shared.path());
    EXPECT_FALSE(QDir(UserRuntimeFolder::fallbackPath()).exists());

    env.set("XDG_RUNTIME_DIR", QFile::encodeName(shared.filePath("gone")));
    const auto fallback = UserRuntimeFolder::find();
    // The name carries the effective user id: pivora-1000 for user 1000.
    EXPECT_EQ(fallback.path, shared.filePath(QStringLiteral("pivora-%1").arg(::geteuid())));
    EXPECT_EQ(fallback.problem, QString());
}
