// Another writer of the save folder swaps each name the previewer creates for a symbolic link
// to a file outside it: nothing outside is written, read into the folder, or given our mode.
#include "PreviewerFixture.h"
#include "support/HeldPool.h"
#include "support/NameSwapper.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <sys/stat.h>

namespace pivora::test {
namespace {

class SwappedName : public PreviewerFixture {
protected:
    void SetUp() override {
        PreviewerFixture::SetUp();
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(kOutside), kOutside.size());
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), kOutsideMode), 0);
    }
    void expectOutsideUntouched() const {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), kOutside);
        EXPECT_EQ(modeOf(outside), kOutsideMode);
    }
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    static inline const QByteArray kOutside = QByteArrayLiteral("secret");
    static constexpr mode_t kOutsideMode = 0751;
    const QString outside = tmp.filePath("outside.txt");
};

TEST_F(SwappedName, ARecordingStartFailsAndTheFileOutsideKeepsItsBytes) {
    ASSERT_TRUE(startWithFormats());
    NameSwapper swapper(tmp.filePath("Pictures"), outside);
    ASSERT_TRUE(swapper.ok());
    HeldPool pool(QThreadPool::globalInstance());
    ASSERT_TRUE(pool.held());
    // The create is the start's first pool job: queued now, it resumes the start through an
    // event, and so after the swap.
    auto start = previewer->VideoRecorging();
    pool.release();
    ASSERT_TRUE(runTask(start));
    ASSERT_EQ(swapper.swapped().size(), 1) << "the name was not swapped";
    EXPECT_EQ(texts().join('|').toStdString(),
              "Recording started.|Error occurred, please try again.");
    EXPECT_FALSE(previewer->IsRecording());
    // Long enough for a recording that did start to have written its first fragment.
    spinFor(1500ms);
    expectOutsideUntouched();
}

TEST_F(SwappedName, APhotoReplacesTheLinkAndTakesNothingFromItsTarget) {
    ASSERT_TRUE(startWithFormats());
    NameSwapper swapper(tmp.filePath("Pictures"), outside);
    ASSERT_TRUE(swapper.ok());
    auto photo = previewer->CapturePreview();
    ASSERT_TRUE(runTask(photo));
    ASSERT_EQ(swapper.swapped().size(), 1) << "the name was not swapped";

    const QString path = pathAfter(QStringLiteral("Picture saved to "));
    ASSERT_FALSE(path.isEmpty()) << texts().join('|').toStdString();
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(QImageReader(path).format(), QByteArray("jpeg"));
    // Execute bits: no mode a new file gets from the umask has them.
    EXPECT_NE(modeOf(path), kOutsideMode);
    expectOutsideUntouched();
}

} // namespace
} // namespace pivora::test
