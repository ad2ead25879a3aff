/*
 * Checks where the app finds its pictures folder and its local data folder. The tests steer the
 * lookup through environment variables, and for the XDG case through a user-dirs.dirs file in a
 * temporary home. Each lookup is repeated after the surroundings change, so the result must be
 * worked out anew and not remembered from an earlier call.
 */
#include "platform/storage/ApplicationData.h"
#include "platform/storage/StorageLibrary.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pivora::platform {
namespace {

using test::runTask;
using test::ScopedEnv;

// Runs the library lookup to its end and returns the save folder's path, or nullopt when there is
// none. The path is copied out while the local library still exists, since folder may refer into
// it.
std::optional<QString> saveFolder() {
    auto task = StorageLibrary::GetLibraryAsync(KnownLibraryId::Pictures);
    EXPECT_TRUE(runTask(task));
    const StorageLibrary library = QCoro::waitFor(task);
    const auto& folder = library.SaveFolder();
    return folder ? std::optional<QString>(folder->Path()) : std::nullopt;
}

TEST(StorageLibrary, PicturesSettingNamesOrRemovesTheSaveFolder) {
    QTemporaryDir tmp;
    {
        ScopedEnv env("PIVORA_PICTURES_DIR", tmp.filePath("pics").toLocal8Bit());
        EXPECT_EQ(saveFolder(), QDir::cleanPath(tmp.filePath("pics")));
        EXPECT_TRUE(QFileInfo(tmp.filePath("pics")).isDir()); // created on demand
    }
    ScopedEnv env("PIVORA_PICTURES_DIR", QByteArray());
    EXPECT_EQ(saveFolder(), std::nullopt);
}

TEST(StorageLibrary, XdgPicturesFolderCountsOnlyWhenItExistsApartFromHome) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(".config"));
    ScopedEnv noSetting("PIVORA_PICTURES_DIR", std::nullopt);
    // Home and config folder both point into the temporary folder, so the real user's settings
    // cannot affect the outcome.
    ScopedEnv homeEnv("HOME", home.path().toLocal8Bit());
    ScopedEnv config("XDG_CONFIG_HOME", home.filePath(".config").toLocal8Bit());
    // Replaces the whole file, so one line at a time is in force. The QFile is closed when the
    // lambda returns, which puts the text on disk before the next lookup.
    const auto writeUserDirs = [&](const char* line) {
        QFile f(home.filePath(".config/user-dirs.dirs"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(line);
    };

    writeUserDirs("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(saveFolder(), std::nullopt); // named but missing
    ASSERT_TRUE(QDir(home.path()).mkpath("Bilder"));
    // Same configuration as before; only the folder's existence has changed.
    EXPECT_EQ(saveFolder(), QDir(home.path()).filePath("Bilder"));

    writeUserDirs("XDG_PICTURES_DIR=\"$HOME/\"\n"); // XDG's "no such folder"
    EXPECT_EQ(saveFolder(), std::nullopt);
}

TEST(ApplicationData, LocalFolderFollowsTheSettingAndIsCreated) {
    QTemporaryDir tmp;
    ScopedEnv env("PIVORA_LOCAL_DIR", tmp.filePath("local/app").toLocal8Bit());
    EXPECT_EQ(ApplicationData::LocalFolder().Path(), QDir::cleanPath(tmp.filePath("local/app")));
    // Neither "local" nor "app" existed, so missing parents have to be created as well.
    EXPECT_TRUE(QFileInfo(tmp.filePath("local/app")).isDir());

    // A file where the folder should be.
    QFile blocker(tmp.filePath("blocked"));
    // Opening for writing creates "blocked" as a plain file, which makes a folder beneath it
    // impossible.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    ScopedEnv blocked("PIVORA_LOCAL_DIR", tmp.filePath("blocked/app").toLocal8Bit());
    EXPECT_THROW(ApplicationData::LocalFolder(), std::system_error);
}

} // namespace
} // namespace pivora::platform
