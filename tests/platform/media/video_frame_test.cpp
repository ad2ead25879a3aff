// Grabbed frames converted from each format the camera may deliver: as JPEG's YUV (the frames
// for the phone, scaled from the camera's pixels) against GStreamer's own conversion to RGB (what
// the preview and photos show), at full size and scaled; and against the exact frame made from
// the test picture before its chroma was subsampled.
#include "platform/media/MediaCapture.h"
#include "support/CameraPicture.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

namespace pivora::platform {
namespace {

using test::drive;
using test::rgbOf;
using test::ScopedEnv;

// What the frame for the phone would be if made from the RGB picture shown: scaled by the same
// filter in RGB, then to JPEG's YUV and back, so that only the order of the steps differs.
QImage viaRgb(const SoftwareBitmap& shown, QSize size) {
    QImage scaled(size, QImage::Format_RGB32);
    libyuv::ARGBScale(shown.data(), int(shown.stride()), shown.PixelWidth(), shown.PixelHeight(),
                      scaled.bits(), int(scaled.bytesPerLine()), size.width(), size.height(),
                      libyuv::kFilterBox);
    I420Image yuv(size.width(), size.height());
    libyuv::ARGBToJ420(scaled.constBits(), int(scaled.bytesPerLine()), yuv.y(), yuv.width(),
                       yuv.u(), yuv.chromaWidth(), yuv.v(), yuv.chromaWidth(), size.width(),
                       size.height());
    return rgbOf(yuv);
}

// Over the colour bars, the top two thirds of the test picture; its noise corner is left out,
// where any two scalers differ the most.
double psnrOfBars(const QImage& a, const QImage& b) {
    return test::psnr(a, b, 0, a.height() * 2 / 3);
}

struct Case {
    const char* format;
    int width;
    int height;
};

class GrabbedFrame : public ::testing::TestWithParam<Case> {};

TEST_P(GrabbedFrame, AsJpegYuvMatchesTheCamerasPictureAtAnySize) {
    const Case c = GetParam();
    const QString format = QStringLiteral("%1x%2@30/1:%3").arg(c.width).arg(c.height).arg(c.format);
    ScopedEnv env("PIVORA_TEST_CAMERA_FORMATS", format);
    auto capture = MediaCapture::create();
    ASSERT_FALSE(drive(capture->InitializeAsync()).error);
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    VideoFrame frame;
    const VideoFrame asked(BitmapPixelFormat::Bgra8, c.width, c.height);
    ASSERT_FALSE(drive(capture->GetPreviewFrameAsync(asked), frame).error);
    capture->Close(); // the frame keeps its picture

    const SoftwareBitmap shown = frame.softwareBitmap();
    ASSERT_EQ(shown.PixelWidth(), c.width);
    ASSERT_EQ(shown.PixelHeight(), c.height);
    // Range, matrix (BT.601 below 720 lines, BT.709 from there), plane order and chroma sizes:
    // any of them wrong costs 5 dB or more at full size, half and larger. At odd sizes filters
    // differ in more than the order of the steps; a wrong plane still shows there.
    const QSize full(c.width, c.height);
    const struct {
        QSize size;
        double dB;
    } sizes[] = {{full, 30}, {full / 2, 30}, {full * 3 / 2, 30}, {full / 3 + QSize(1, 1), 22}};
    for (const auto& [size, dB] : sizes) {
        SCOPED_TRACE(size.width());
        const I420Image scaled = frame.scaledYuv(size.width(), size.height());
        ASSERT_EQ(scaled.width(), size.width());
        ASSERT_EQ(scaled.height(), size.height());
        EXPECT_GE(psnrOfBars(rgbOf(scaled), viaRgb(shown, size)), dB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CameraFormats, GrabbedFrame,
    ::testing::Values(Case{"YUY2", 1280, 720}, Case{"YUY2", 320, 240}, Case{"UYVY", 320, 240},
                      Case{"NV12", 640, 360}, Case{"I420", 320, 240}, Case{"YV12", 320, 240},
                      Case{"MJPG", 320, 240}, Case{"RGB32", 320, 240}, Case{"RGB24", 320, 240}),
    [](const auto& info) {
        return std::string(info.param.format) + "_" + std::to_string(info.param.height);
    });

// Scaled by whole numbers the filter is an exact mean, so what is left is the colour step. A
// pixel's Y made from its 2x2 block's colour instead of its own, or chroma taken for the middle
// of the pixels it covers where the camera sites it on the first (as HD caps do), costs each of
// these 4 dB or more; from 1280 to 480, halving first keeps edges where libyuv's box in one step
// moves them.
struct ExactCase {
    const char* format;
    QSize size;
    QSize scaled;
    double dB;
};

class ScaledFrame : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ScaledFrame, MatchesTheExactFrameFromThePictureBeforeItsChromaWasSubsampled) {
    const ExactCase c = GetParam();
    const auto camera = test::firstPicture(c.format, c.size.width(), c.size.height());
    const auto unsubsampled = test::firstPicture("AYUV", c.size.width(), c.size.height());
    ASSERT_TRUE(camera && unsubsampled);
    const VideoFrame asked(BitmapPixelFormat::Bgra8, c.size.width(), c.size.height());
    const VideoFrame frame = VideoFrame::holding(asked, camera);
    const I420Image exact =
        test::exactFrame(unsubsampled.get(), c.scaled.width(), c.scaled.height());
    EXPECT_GE(test::psnr(rgbOf(frame.scaledYuv(c.scaled.width(), c.scaled.height())), rgbOf(exact)),
              c.dB);
}

INSTANTIATE_TEST_SUITE_P(TestPicture, ScaledFrame,
                         ::testing::Values(ExactCase{"YUY2", {1280, 720}, {640, 360}, 42},
                                           ExactCase{"YUY2", {1280, 720}, {320, 180}, 42},
                                           ExactCase{"NV12", {1280, 720}, {640, 360}, 42},
                                           ExactCase{"I420", {1280, 720}, {640, 360}, 42},
                                           ExactCase{"UYVY", {640, 480}, {320, 240}, 48},
                                           ExactCase{"YUY2", {1280, 720}, {480, 270}, 35.5}),
                         [](const auto& info) {
                             return std::string(info.param.format) + "_" +
                                    std::to_string(info.param.size.height()) + "_to_" +
                                    std::to_string(info.param.scaled.height());
                         });

} // namespace
} // namespace pivora::platform
