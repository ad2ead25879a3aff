// Grabbed frames converted from each format the camera may deliver: as JPEG's YUV (the frames
// for the phone, scaled from the camera's pixels) against GStreamer's own conversion to RGB (what
// the preview and photos show), at full size and scaled.
#include "platform/media/MediaCapture.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"

#include <cmath>
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

namespace pivora::platform {
namespace {

using test::drive;
using test::ScopedEnv;

// JPEG's YUV back to RGB as a decoder does it.
QImage rgbOf(const I420Image& yuv) {
    QImage out(yuv.width(), yuv.height(), QImage::Format_RGB32);
    libyuv::J420ToARGB(yuv.y(), yuv.width(), yuv.u(), yuv.chromaWidth(), yuv.v(), yuv.chromaWidth(),
                       out.bits(), int(out.bytesPerLine()), yuv.width(), yuv.height());
    return out;
}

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
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 0;
    const int rows = x.height() * 2 / 3;
    double sum = 0;
    for (int row = 0; row < rows; ++row) {
        const auto* p = reinterpret_cast<const uchar*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const uchar*>(y.constScanLine(row));
        for (int i = 0; i < x.width() * 4; ++i)
            if (i % 4 != 3)
                sum += double(p[i] - q[i]) * double(p[i] - q[i]);
    }
    const double mse = sum / (double(x.width()) * rows * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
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

} // namespace
} // namespace pivora::platform
