/*
 * Checks how a folder hands out new files: numbered names when the wanted one is taken, no name
 * given twice across threads, and errors for names or folders that cannot work. Files are created
 * either through the CreateFileAsync task or through the blocking createFile, which the thread
 * test and most failure checks call directly. Everything happens in a temporary folder, and later
 * expectations build on files that earlier calls left there.
 */
#include "platform/storage/StorageFolder.h"
#include "support/QtTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>
#include <system_error>
#include <thread>

namespace pivora::platform {
namespace {

using test::runTask;

class StorageFolderCreate : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Must stay declared after tmp: members are initialised in declaration order, and this one
    // reads tmp.path().
    StorageFolder folder{tmp.path()};

    // Creates a file under the wanted name or a numbered variant and returns the bare name it got.
    // The task is run to its end first, so waitFor only fetches the result.
    QString created(const QString& name) {
        auto task = folder.CreateFileAsync(name, CreationCollisionOption::GenerateUniqueName);
        EXPECT_TRUE(runTask(task));
        return QFileInfo(QCoro::waitFor(task).Path()).fileName();
    }
};

TEST_F(StorageFolderCreate, TakenNamesGetTheNextFreeNumber) {
    struct Row {
        QString asked;
        QStringList expected; // names handed out by successive calls
    } rows[] = {
        {"2024-3-7-9-5-2.jpg",
         {"2024-3-7-9-5-2.jpg", "2024-3-7-9-5-2 (2).jpg", "2024-3-7-9-5-2 (3).jpg"}},
        {"clip.mp4", {"clip.mp4", "clip (2).mp4"}},
        {"noext", {"noext", "noext (2)"}},
        {".hidden", {".hidden", ".hidden (2)"}},
        {"a.b.c", {"a.b.c", "a.b (2).c"}},
    };
    // Each call leaves its file in place, which is what pushes the next call to a higher number.
    // The number goes before the last dot, so "a.b.c" becomes "a.b (2).c", but a leading dot
    // starts no extension and ".hidden" becomes ".hidden (2)".
    for (const auto& row : rows)
        for (const auto& name : row.expected)
            EXPECT_EQ(created(row.asked), name);

    // A gap left by a removed file is reused before higher numbers.
    ASSERT_TRUE(QFile::remove(tmp.filePath("clip.mp4")));
    EXPECT_EQ(created("clip.mp4"), "clip.mp4");
    // "clip.mp4" has just been taken again and "clip (2).mp4" is still there from the table, so 3
    // is the next free number.
    EXPECT_EQ(created("clip.mp4"), "clip (3).mp4");

    // A link to nothing takes its name, and nothing is made where it points.
    ASSERT_TRUE(QFile::link(tmp.filePath("nowhere"), tmp.filePath("link.jpg")));
    // An existence check that follows links would call this name free, because the link's target
    // is missing.
    EXPECT_EQ(created("link.jpg"), "link (2).jpg");
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("nowhere")));
}

TEST_F(StorageFolderCreate, CreatesAnEmptyFileAtAnAbsolutePath) {
    auto task = folder.CreateFileAsync("photo.jpg", CreationCollisionOption::GenerateUniqueName);
    ASSERT_TRUE(runTask(task));
    const QString path = QCoro::waitFor(task).Path();
    EXPECT_TRUE(QDir::isAbsolutePath(path));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(tmp.path()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

TEST_F(StorageFolderCreate, ConcurrentCallsNeverShareAName) {
    constexpr int threads = 8, perThread = 25;
    // Sized before the threads start, and each worker appends only to its own inner list, so no
    // lock is needed.
    std::vector<std::vector<QString>> paths(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                paths[t].push_back(
                    folder.createFile("same.jpg", CreationCollisionOption::GenerateUniqueName)
                        .Path());
        });
    // The lists may be read only after every worker has been joined.
    for (auto& w : workers)
        w.join();
    std::set<QString> unique;
    for (const auto& list : paths)
        unique.insert(list.begin(), list.end());
    // 8 threads with 25 calls each must give 200 different paths. The folder count below also
    // shows that each path stands for a real file.
    EXPECT_EQ(unique.size(), size_t(threads * perThread));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), threads * perThread);
}

TEST_F(StorageFolderCreate, FailuresAreReported) {
    created("taken.jpg");
    try {
        folder.createFile("taken.jpg", CreationCollisionOption::FailIfExists);
        FAIL() << "a taken name was handed out";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EEXIST);
    }

    // Names that would leave the folder, or name none.
    for (const char* name : {"../escape.jpg", "sub/x.jpg", "", ".", ".."})
        EXPECT_THROW(folder.createFile(name, CreationCollisionOption::GenerateUniqueName),
                     std::invalid_argument)
            << name;
    // "../escape.jpg" would have landed next to the temporary folder, so the parent is checked
    // too.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(tmp.path()).dir().filePath("escape.jpg")));

    StorageFolder missing(tmp.filePath("does/not/exist"));
    auto task = missing.CreateFileAsync("x.jpg", CreationCollisionOption::GenerateUniqueName);
    std::exception_ptr error;
    // Awaits the task and stores its exception, so that watching itself ends normally. The lambda
    // needs a name that outlives the coroutine: its captures live in the closure object, not in
    // the coroutine frame.
    auto watch = [&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
    };
    auto watching = watch();
    ASSERT_TRUE(runTask(watching));
    EXPECT_THROW(std::rethrow_exception(error), std::system_error);
}

} // namespace
} // namespace pivora::platform
