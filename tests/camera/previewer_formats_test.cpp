/*
 * Offers the test camera lists of formats through environment variables and checks which ones the
 * previewer ranks, picks and applies. The variables are set before the camera starts and last
 * until the test ends. GetCameraResolutions ranks the recording formats, picks one, keeps the
 * preview formats of the same aspect ratio, applies the best of those and then chooses the capture
 * folder. When a step finds nothing, the later ones do not happen and the folder stays unset.
 * Tests of such early ends call start and GetCameraResolutions themselves instead of
 * startWithFormats.
 */
#include "PreviewerFixture.h"

#include <cmath>

namespace pivora::test {
namespace {

using platform::MediaStreamType;
using Formats = PreviewerFixture;

// Turns a format into text such as "1280x720@30:NV12", so one comparison covers both contents and
// order, and a failure prints the lists in readable form.
QStringList names(const std::vector<CameraResolution>& list) {
    QStringList out;
    for (const auto& r : list)
        out << QStringLiteral("%1x%2@%3:%4")
                   .arg(r.Width())
                   .arg(r.Height())
                   .arg(r.FrameRate())
                   .arg(r.EncodingProperties().Subtype);
    return out;
}

TEST_F(Formats, RanksOfferedFormatsAndKeepsThePreviewAtTheRecordingShape) {
    ScopedEnv offered("PIVORA_TEST_CAMERA_FORMATS",
                      QStringLiteral("640x480@30/1:YUY2,1280x720@15/1:YUY2,1280x720@30/1:NV12,"
                                     "1280x720@30/1:YUY2,640x360@30/1:YUY2,960x720@30/1:YUY2"));
    ASSERT_TRUE(startWithFormats());

    // Size ranks first, then frame rate: 1280x720 at 15 still comes before 960x720 at 30. The two
    // formats equal in both stand in the order they were offered.
    EXPECT_EQ(names(previewer->recordResolutionList()),
              QStringList({"1280x720@30:NV12", "1280x720@30:YUY2", "1280x720@15:YUY2",
                           "960x720@30:YUY2", "640x480@30:YUY2", "640x360@30:YUY2"}));
    // 1280 / 720 is 1.777..., kept to two decimals. The ratio has to be rounded for this to hold.
    EXPECT_DOUBLE_EQ(previewer->recordResolution()->AspectRatio(), 1.78);
    // 4:3 formats leave the preview list.
    EXPECT_EQ(names(previewer->previewResolutionList()),
              QStringList(
                  {"1280x720@30:NV12", "1280x720@30:YUY2", "1280x720@15:YUY2", "640x360@30:YUY2"}));

    // The lists show just what was ranked; the stream's own properties show that the first preview
    // entry was really applied.
    const auto current =
        previewer->MediaCapture()->GetMediaStreamProperties(MediaStreamType::VideoPreview);
    EXPECT_EQ(current.Width, 1280u);
    EXPECT_EQ(current.Height, 720u);
    EXPECT_EQ(current.Subtype, QStringLiteral("NV12"));
    // The preview runs again, into the capture element.
    EXPECT_TRUE(previewer->IsPreviewing());
    EXPECT_EQ(element.source(), previewer->MediaCapture());
    EXPECT_EQ(previewer->captureFolder()->Path(), QDir::cleanPath(tmp.filePath("Pictures")));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(notices.empty());
}

TEST_F(Formats, FourThreeCameraAndAPreviewStreamOfItsOwn) {
    // The preview stream's own largest format of the recording's shape is what it receives.
    ScopedEnv record("PIVORA_TEST_CAMERA_FORMATS",
                     QStringLiteral("640x480@30/1:YUY2,1440x1080@30/1:YUY2,1280x720@30/1:YUY2"));
    // Gives the preview stream a list of its own. Without this variable, as in the test above, it
    // is offered the recording's formats.
    ScopedEnv preview("PIVORA_TEST_CAMERA_PREVIEW_FORMATS",
                      QStringLiteral("1280x720@30/1:YUY2,320x240@30/1:YUY2,800x600@30/1:YUY2"));
    ASSERT_TRUE(startWithFormats());

    // 1440x1080 has more pixels than 1280x720, so the recording is 4:3. That rules out 1280x720
    // for the preview, although it is the largest offered there, and leaves 800x600 on top.
    EXPECT_EQ(names({*previewer->recordResolution()}), QStringList({"1440x1080@30:YUY2"}));
    EXPECT_EQ(names(previewer->previewResolutionList()),
              QStringList({"800x600@30:YUY2", "320x240@30:YUY2"}));
    const auto current =
        previewer->MediaCapture()->GetMediaStreamProperties(MediaStreamType::VideoPreview);
    EXPECT_EQ(current.Width, 800u);
    EXPECT_EQ(current.Height, 600u);
}

TEST_F(Formats, NoPreviewFormatOfTheRecordingShapeLeavesNoCaptureFolder) {
    ScopedEnv record("PIVORA_TEST_CAMERA_FORMATS", QStringLiteral("1280x720@30/1:YUY2"));
    ScopedEnv preview("PIVORA_TEST_CAMERA_PREVIEW_FORMATS", QStringLiteral("640x480@30/1:YUY2"));
    ASSERT_TRUE(start());
    const auto before =
        previewer->MediaCapture()->GetMediaStreamProperties(MediaStreamType::VideoPreview);
    previewer->GetCameraResolutions(previewer.get());
    // Nothing is expected to change, so there is no condition to wait for. The selection gets half
    // a second in which a wrong change would show.
    spinFor(500ms);
    EXPECT_FALSE(previewer->captureFolder().has_value());
    EXPECT_TRUE(previewer->previewResolutionList().empty());
    EXPECT_TRUE(previewer->IsPreviewing());
    const auto after =
        previewer->MediaCapture()->GetMediaStreamProperties(MediaStreamType::VideoPreview);
    EXPECT_EQ(after.Width, before.Width); // nothing applied
    EXPECT_TRUE(notices.empty());

    auto photo = previewer->CapturePreview();
    ASSERT_TRUE(runTask(photo));
    EXPECT_EQ(texts(), QStringList({"Captuer started.", "Error occurred, please try again."}));
    EXPECT_TRUE(filesIn(tmp.filePath("Pictures")).isEmpty());
    // The local folder stands in when Pictures cannot be used, so it is checked as well: with no
    // folder chosen, neither may receive a photo.
    EXPECT_TRUE(filesIn(tmp.filePath("local")).isEmpty());
}

TEST_F(Formats, RateWithoutDenominatorRanksLastOfItsSize) {
    ScopedEnv offered("PIVORA_TEST_CAMERA_FORMATS",
                      QStringLiteral("1280x720@30/0:YUY2,1280x720@1/1:YUY2,640x360@30/1:YUY2"));
    ASSERT_TRUE(start());
    previewer->GetCameraResolutions(previewer.get());
    ASSERT_TRUE(waitUntil([&] { return !previewer->recordResolutionList().empty(); }));
    // A rate of 30/0 counts as 0, not as infinite, and so falls behind 1/1. It still ranks above
    // 640x360 at 30, because size is compared first.
    EXPECT_EQ(names(previewer->recordResolutionList()),
              QStringList({"1280x720@1:YUY2", "1280x720@0:YUY2", "640x360@30:YUY2"}));
}

TEST_F(Formats, PicturesWithoutSaveFolderFallsBackToTheLocalFolder) {
    ScopedEnv none("PIVORA_PICTURES_DIR", QString());
    ASSERT_TRUE(startWithFormats());
    // The fallback is settled during format selection, so the folder is known before a photo is
    // asked for.
    EXPECT_EQ(previewer->captureFolder()->Path(), QDir::cleanPath(tmp.filePath("local")));
}

TEST_F(Formats, WithoutAnOpenCameraNothingIsChosen) {
    // This previewer has no capture element and is never initialized, so the selection finds no
    // camera and must leave the fields empty.
    MediaCapturePreviewer other(nullptr, platform::CoreDispatcher::ui());
    other.GetCameraResolutions(&other);
    spinFor(100ms);
    EXPECT_TRUE(other.recordResolutionList().empty());
    EXPECT_FALSE(other.captureFolder().has_value());
}

TEST_F(Formats, RecordPickWithoutHeightMatchesNoPreviewFormat) {
    ScopedEnv record("PIVORA_TEST_CAMERA_FORMATS", QStringLiteral("1280x0@30/1:YUY2"));
    ScopedEnv preview("PIVORA_TEST_CAMERA_PREVIEW_FORMATS", QStringLiteral("1280x720@30/1:YUY2"));
    ASSERT_TRUE(start());
    previewer->GetCameraResolutions(previewer.get());
    ASSERT_TRUE(waitUntil([&] { return previewer->recordResolution().has_value(); }));
    // A height of 0 gives NaN as the ratio. NaN equals nothing, not even itself, so no preview
    // format can match it.
    EXPECT_TRUE(std::isnan(previewer->recordResolution()->AspectRatio()));
    // The recording pick is made before the preview formats are filtered, so the wait above does
    // not show that the selection has ended.
    spinFor(300ms);
    EXPECT_TRUE(previewer->previewResolutionList().empty());
    EXPECT_FALSE(previewer->captureFolder().has_value());
}

TEST_F(Formats, CameraOfferingNoFormatChoosesNothing) {
    ScopedEnv offered("PIVORA_TEST_CAMERA_FORMATS", QStringLiteral("none"));
    ASSERT_TRUE(start());
    previewer->GetCameraResolutions(previewer.get());
    spinFor(300ms);
    EXPECT_TRUE(previewer->recordResolutionList().empty());
    EXPECT_FALSE(previewer->recordResolution().has_value());
    EXPECT_FALSE(previewer->captureFolder().has_value());
    // The preview that start began goes on, since the selection ends before it would touch the
    // stream.
    EXPECT_TRUE(previewer->IsPreviewing());
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace pivora::test
