// A recording into a name that another writer of the folder swapped after it was created: the
// start fails like any start, nothing is written where the name leads, and the capture records on.
#include "Mp4Decode.h"
#include "platform/media/MediaCapture.h"
#include "platform/storage/StorageFolder.h"
#include "support/NameSwapper.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <utility>

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using test::drive;
using test::spinFor;
using test::Swap;

TEST(MediaSwappedName, TheStartFailsAndNothingOutsideIsWritten) {
    test::ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir(tmp.path()).mkdir("Pictures"));
    StorageFolder folder(tmp.filePath("Pictures"));
    const QString outside = tmp.filePath("outside.txt");
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("secret");
    }
    auto capture = MediaCapture::create();
    ASSERT_FALSE(drive(capture->InitializeAsync()).error);
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    std::atomic<int> failures{0};
    QObject::connect(capture.get(), &MediaCapture::Failed,
                     [&](MediaCapture&, const MediaCaptureFailedEventArgs&) { ++failures; });

    const std::pair<const char*, Swap> swaps[] = {{"symbolic link", Swap::SymbolicLink},
                                                  {"hard link", Swap::HardLink}};
    for (const auto& [name, swap] : swaps) {
        SCOPED_TRACE(name);
        const StorageFile file =
            folder.createFile("clip.mp4", CreationCollisionOption::GenerateUniqueName);
        ASSERT_TRUE(test::swapName(file.Path(), swap, outside));
        EXPECT_TRUE(drive(capture->StartRecordToFileAsync(file)).threw<MediaCaptureError>());
    }
    // Time for a recording that did start to write its first fragment.
    spinFor(1500ms);
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("secret"));
    }
    EXPECT_EQ(failures.load(), 0) << "a file that cannot be written is no camera failure";

    // The created file itself is recorded into, whole.
    const StorageFile file =
        folder.createFile("clip.mp4", CreationCollisionOption::GenerateUniqueName);
    ASSERT_FALSE(drive(capture->StartRecordToFileAsync(file)).error);
    spinFor(1000ms);
    ASSERT_FALSE(drive(capture->StopRecordAsync()).error);
    const test::DecodedMp4 d = test::decodeMp4(file.Path());
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_GT(d.seconds(), 0.4);
    EXPECT_NEAR(d.videoFrames, d.seconds() * 30 + 1, 3);
    capture->Close();
}

} // namespace
} // namespace pivora::platform
