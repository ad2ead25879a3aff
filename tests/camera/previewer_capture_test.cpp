/*
 * Drives photos and video recordings on a started camera and checks the texts reported, the files
 * left in the folder and what those files hold. Captures run as tasks: a test drives one to its
 * end with runTask, or calls several first so that they overlap. VideoRecorging is a toggle: the
 * recording flag, which a start sets before it waits for its file, decides whether the next call
 * starts or stops. Camera failures come back as an error text while the task itself ends normally.
 * The last two tests need no camera and call static functions directly.
 */
#include "Mp4Probe.h"
#include "PreviewerFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <csignal>
#include <sys/resource.h>

namespace pivora::test {
namespace {

using Capture = PreviewerFixture;

// The name the clock gave, within the capture's window (a second may tick over meanwhile).
bool namedWithin(const QString& baseName, const QDateTime& from, const QDateTime& to) {
    // The steps keep the milliseconds of `from`, so the extra second at each end matters: from
    // 10:00:00.9 to 10:00:01.1, a walk without it would try only 00.9 and miss a name given in
    // second 01. With it, 59.9, 00.9 and 01.9 are tried.
    for (QDateTime t = from.addSecs(-1); t <= to.addSecs(1); t = t.addSecs(1))
        if (baseName == MediaCapturePreviewer::getUniqueFileName(t))
            return true;
    return false;
}

TEST_F(Capture, PhotoIsAJpegOfThePreviewNamedByLocalTime) {
    ASSERT_TRUE(startWithFormats());
    const QDateTime from = QDateTime::currentDateTime();
    auto photo = previewer->CapturePreview();
    ASSERT_TRUE(runTask(photo));
    const QDateTime to = QDateTime::currentDateTime();

    // Asserted, not just expected, because texts()[1] below needs the second entry to exist.
    ASSERT_EQ(texts().size(), 2) << texts().join('|').toStdString();
    EXPECT_EQ(texts()[0], QStringLiteral("Captuer started."));
    const QString path = pathAfter(QStringLiteral("Picture saved to "));
    ASSERT_FALSE(path.isEmpty()) << texts()[1].toStdString();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir::cleanPath(tmp.filePath("Pictures")));
    EXPECT_EQ(QFileInfo(path).suffix(), QStringLiteral("jpg"));
    EXPECT_TRUE(namedWithin(QFileInfo(path).completeBaseName(), from, to)) << path.toStdString();

    QImageReader reader(path);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage image = reader.read();
    const auto preview = previewer->MediaCapture()->GetMediaStreamProperties(
        platform::MediaStreamType::VideoPreview);
    EXPECT_EQ(image.size(), QSize(int(preview.Width), int(preview.Height)));
    // Only the photo itself is left in the folder: no temporary file beside it.
    EXPECT_EQ(filesIn(tmp.filePath("Pictures")), QStringList({QFileInfo(path).fileName()}));
}

TEST_F(Capture, PhotosInTheSameSecondGetTheirOwnFiles) {
    ASSERT_TRUE(startWithFormats());
    // Names the clock may give during the test are taken already.
    const QDateTime now = QDateTime::currentDateTime();
    QDir pictures(tmp.filePath("Pictures"));
    // Takes the plain names from now to now + 4 s. Both photos are then pushed off their clock
    // name, so the test does not depend on the two falling in one second.
    for (int s = 0; s < 5; ++s) {
        QFile f(
            pictures.filePath(MediaCapturePreviewer::getUniqueFileName(now.addSecs(s)) + ".jpg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A QCoro task runs at once up to its first suspension, so calling both before driving either
    // lets the two captures overlap and compete for a name.
    auto first = previewer->CapturePreview();
    auto second = previewer->CapturePreview();
    ASSERT_TRUE(runTask(first));
    ASSERT_TRUE(runTask(second));

    QStringList saved;
    // 17 is the length of "Picture saved to ", so mid(17) leaves just the path. Filtering by
    // prefix avoids relying on how the texts of the two captures interleave.
    for (const auto& t : texts())
        if (t.startsWith(QStringLiteral("Picture saved to ")))
            saved << t.mid(17);
    ASSERT_EQ(saved.size(), 2) << texts().join('|').toStdString();
    EXPECT_NE(saved[0], saved[1]);
    for (const auto& path : saved) {
        // A clock name holds digits and hyphens, so a closing bracket at its end shows that the
        // capture stepped aside from a taken name.
        EXPECT_TRUE(QFileInfo(path).completeBaseName().endsWith(QStringLiteral(")")))
            << path.toStdString();
        // A null image would mean the reported path leads to a file without a picture, like the
        // empty ones created above.
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    }
}

TEST_F(Capture, PhotoAndRecordingBeforeTheFolderIsChosenFail) {
    ASSERT_TRUE(start());
    auto photo = previewer->CapturePreview();
    ASSERT_TRUE(runTask(photo));
    auto record = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(record));
    EXPECT_EQ(texts(), QStringList({"Captuer started.", "Error occurred, please try again.",
                                    "Recording started.", "Error occurred, please try again."}));
    // A failed start has to clear the flag again; left true, it would turn the next call into a
    // stop.
    EXPECT_FALSE(previewer->IsRecording());
    EXPECT_TRUE(filesIn(tmp.filePath("Pictures")).isEmpty());
}

TEST_F(Capture, RecordingPlaysFromFirstFrameToLastForItsDuration) {
    ASSERT_TRUE(startWithFormats());
    const QDateTime from = QDateTime::currentDateTime();
    auto start = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(start));
    EXPECT_EQ(texts(), QStringList({"Recording started.", "Recording video..."}));
    EXPECT_TRUE(previewer->IsRecording());
    spinFor(3s);
    // The same call as the start: with the flag set, it now takes the stop path.
    auto stop = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(stop));
    EXPECT_FALSE(previewer->IsRecording());

    ASSERT_EQ(texts().size(), 4) << texts().join('|').toStdString();
    EXPECT_EQ(texts()[2], QStringLiteral("Stopping recording."));
    const QString path = pathAfter(QStringLiteral("Video saved to "));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir::cleanPath(tmp.filePath("Pictures")));
    EXPECT_EQ(QFileInfo(path).suffix(), QStringLiteral("mp4"));
    // The name is taken when the recording starts, so the window counts from there and not from
    // the stop.
    EXPECT_TRUE(namedWithin(QFileInfo(path).completeBaseName(), from, from.addSecs(4)));

    const Mp4Probe probe = Mp4Probe::of(path);
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    // About three seconds at the test camera's 30 frames a second.
    EXPECT_NEAR(probe.lastPts, 3.0, 0.8);
    // 3 s at 30 frames a second gives 90; the tolerance accepts 65 to 115, since starting and
    // stopping take time that spinFor does not count.
    EXPECT_NEAR(probe.frames, 90, 25);
    EXPECT_TRUE(probe.hasAudio);
    EXPECT_EQ(probe.width, 1280);
}

TEST_F(Capture, StopWhileTheStartWaitsReportsTheFirstNameAndLeavesNothingRecording) {
    ASSERT_TRUE(startWithFormats());
    auto start = previewer->VideoRecorging();
    auto stop = previewer->VideoRecorging(); // the start still waits for its file
    ASSERT_TRUE(runTask(start));
    ASSERT_TRUE(runTask(stop));
    // The stop overtakes the start: it reports pivora.mp4 in place of a clock name, and the
    // start's own "Recording video..." arrives last. The flag must stay false even so.
    EXPECT_EQ(texts(), QStringList({"Recording started.", "Stopping recording.",
                                    "Video saved to pivora.mp4", "Recording video..."}));
    EXPECT_FALSE(previewer->IsRecording());

    // Nothing was left recording: the camera takes the next recording.
    events.clear();
    auto again = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(again));
    spinFor(500ms);
    auto end = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(end));
    // The fourth text is left out because its path depends on the clock; pathAfter reads it below.
    EXPECT_EQ(texts().mid(0, 3),
              QStringList({"Recording started.", "Recording video...", "Stopping recording."}));
    const QString second = pathAfter(QStringLiteral("Video saved to "));
    ASSERT_FALSE(second.isEmpty()) << texts().join('|').toStdString();

    // One file comes from the overtaken start and one from this recording; only the second has to
    // be a playable video.
    EXPECT_EQ(filesIn(tmp.filePath("Pictures")).size(), 2);
    const Mp4Probe probe = Mp4Probe::of(second);
    EXPECT_TRUE(probe.ok) << probe.error.toStdString();
}

// A start that the camera would refuse makes no file, and one that fails leaves none behind.
TEST_F(Capture, RefusedAndFailedStartsLeaveNoFile) {
    ASSERT_TRUE(startWithFormats());
    auto start = previewer->VideoRecorging();
    auto stop = previewer->VideoRecorging();
    // The stop has already cleared the flag, so this third call counts as a new start.
    auto refused = previewer->VideoRecorging(); // the first start still waits
    ASSERT_TRUE(runTask(start));
    ASSERT_TRUE(runTask(stop));
    ASSERT_TRUE(runTask(refused));
    // Looks for the refusal anywhere in the list, as its place among the texts of three
    // overlapping calls is not what is tested.
    EXPECT_TRUE(texts().contains(QStringLiteral("Error occurred, please try again.")))
        << texts().join('|').toStdString();
    // This is the first start's file; a refusal that came after creating a file would make it two.
    EXPECT_EQ(filesIn(tmp.filePath("Pictures")).size(), 1);

    // A start on a camera whose preview has stopped fails after its name was taken.
    auto stopped = previewer->MediaCapture()->StopPreviewAsync();
    // The preview is stopped at the camera itself, so the previewer still announces a start and
    // gets as far as taking a name.
    ASSERT_TRUE(runTask(stopped));
    events.clear();
    auto failed = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(failed));
    EXPECT_EQ(texts(), QStringList({"Recording started.", "Error occurred, please try again."}));
    EXPECT_EQ(filesIn(tmp.filePath("Pictures")).size(), 1) << "the failed start's empty file";
}

TEST_F(Capture, FailedStopReportsTheErrorOnly) {
    ASSERT_TRUE(startWithFormats());
    previewer->setIsRecording(true); // believes it records; the camera does not
    auto stop = previewer->VideoRecorging();
    ASSERT_TRUE(runTask(stop));
    EXPECT_EQ(texts(), QStringList({"Stopping recording.", "Error occurred, please try again."}));
    // The flag falls even though the stop failed, so the next call is a fresh start and not
    // another failing stop.
    EXPECT_FALSE(previewer->IsRecording());
}

TEST_F(Capture, PhotoAfterReleaseFails) {
    ASSERT_TRUE(startWithFormats());
    auto cleanup = previewer->CleanupCameraAsync();
    ASSERT_TRUE(runTask(cleanup));
    auto photo = previewer->CapturePreview();
    ASSERT_TRUE(runTask(photo));
    EXPECT_EQ(texts(), QStringList({"Captuer started.", "Error occurred, please try again."}));
}

TEST(SavePhoto, AWriteThatBreaksOffLeavesNoPartOfTheImage) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("photo.jpg");
    // The save starts from an existing empty file, so after a failure that file must still be
    // there with zero bytes.
    QFile placeholder(path); // as the folder creates it
    ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
    placeholder.close();
    // Noise compresses badly, so the JPEG is far larger than the file size limit below.
    QImage noise(640, 480, QImage::Format_RGB32);
    // Format_RGB32 keeps each pixel in 32 bits, so width() values of quint32 fill one scan line
    // exactly.
    for (int y = 0; y < noise.height(); ++y)
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)),
                                              noise.width());
    const auto bitmap =
        platform::SoftwareBitmap::fromImage(noise, platform::BitmapPixelFormat::Bgra8);

    // A full disk, as this process sees it: writes stop after 4 KiB.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG; by default the signal would
    // end the whole test process.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit goes down. An unprivileged process may raise it again up to the hard
    // limit, which the restore below relies on.
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto save = MediaCapturePreviewer::SaveSoftwareBitmapAsync(bitmap, platform::StorageFile(path));
    const std::exception_ptr failure = failureOf(save);
    // The limit covers the whole process, so it is put back before the checks, ahead of anything
    // else that writes a file.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

    EXPECT_NE(failure, nullptr);
    EXPECT_EQ(QFileInfo(path).size(), 0);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show
    // up.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"photo.jpg"}));
}

TEST(UniqueFileName, LocalTimeWithoutLeadingZeros) {
    struct Row {
        QDateTime time;
        QString name;
    } rows[] = {
        {QDateTime(QDate(2024, 3, 7), QTime(9, 5, 2)), "2024-3-7-9-5-2"},
        {QDateTime(QDate(2025, 1, 1), QTime(8, 3, 4)), "2025-1-1-8-3-4"},
        {QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59)), "2023-12-31-23-59-59"},
        {QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0)), "2024-2-29-0-0-0"},
        {QDateTime(), "Pivora"},
    };
    // Midnight keeps single zeros (0-0-0), and an invalid QDateTime, which has no date to format,
    // gives the fixed name "Pivora".
    for (const auto& row : rows)
        EXPECT_EQ(MediaCapturePreviewer::getUniqueFileName(row.time), row.name);
    // The current culture must not add group separators to the year.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Formatted by US English rules, 2024 could turn into "2,024" and change the file name.
    EXPECT_EQ(MediaCapturePreviewer::getUniqueFileName(rows[0].time), rows[0].name);
    // The default locale is process-wide, so the US one must not stay set for later tests.
    QLocale::setDefault(QLocale::c());
}

} // namespace
} // namespace pivora::test
