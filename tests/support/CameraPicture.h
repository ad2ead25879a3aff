// The test camera's picture made exactly, to judge the frames made from it. A test source that
// is not live starts with the same picture every time, so its first picture in the camera's
// format and as AYUV (the same picture before its chroma was subsampled) are one picture. The
// frame a phone should get from it: AYUV to RGB in floating point with the caps' matrix and
// range, each channel the exact mean of the area under each target pixel, then JPEG's YUV 4:2:0
// from that RGB, rounded once.
#pragma once

#include "platform/imaging/I420Image.h"
#include "platform/media/GstHandle.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <libyuv/convert_argb.h>
#include <string>
#include <utility>
#include <vector>

namespace pivora::test {

// The first picture of the test camera's pattern in `format` ("YUY2", "AYUV", ...).
inline platform::GstSampleHandle firstPicture(const std::string& format, int width, int height) {
    gst_init(nullptr, nullptr);
    const std::string description =
        "videotestsrc pattern=smpte num-buffers=1 ! video/x-raw,format=" + format +
        ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
        ",framerate=30/1 ! appsink name=out";
    auto pipeline =
        platform::GstHandle<GstElement>::ref(gst_parse_launch(description.c_str(), nullptr));
    if (!pipeline)
        return {};
    auto sink =
        platform::GstHandle<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    auto sample = platform::GstSampleHandle::adopt(
        gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return sample;
}

namespace exact {

// For each of `to` samples, the `from` samples under it and the share of it each covers.
inline std::vector<std::vector<std::pair<int, double>>> areaWeights(int from, int to) {
    auto weights = std::vector<std::vector<std::pair<int, double>>>(size_t(to));
    const double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
        const double begin = i * step, end = (i + 1) * step;
        for (int j = int(begin); j < from && j < end; ++j) {
            const double part = std::min(end, j + 1.0) - std::max(begin, double(j));
            if (part > 1e-9)
                weights[size_t(i)].emplace_back(j, part / step);
        }
    }
    return weights;
}

inline std::vector<double> areaMean(const std::vector<double>& plane, int w, int h, int toW,
                                    int toH) {
    const auto across = areaWeights(w, toW), down = areaWeights(h, toH);
    std::vector<double> rows(size_t(toW) * size_t(h)), out(size_t(toW) * size_t(toH));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < toW; ++x)
            for (const auto& [j, share] : across[size_t(x)])
                rows[size_t(y) * toW + x] += share * plane[size_t(y) * w + j];
    for (int y = 0; y < toH; ++y)
        for (const auto& [j, share] : down[size_t(y)])
            for (int x = 0; x < toW; ++x)
                out[size_t(y) * toW + x] += share * rows[size_t(j) * toW + x];
    return out;
}

} // namespace exact

// The frame for the phone that an exact conversion would make from `ayuv`, at `width` x `height`.
inline platform::I420Image exactFrame(GstSample* ayuv, int width, int height) {
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(ayuv));
    const int w = int(GST_VIDEO_INFO_WIDTH(&info)), h = int(GST_VIDEO_INFO_HEIGHT(&info));
    double kr = 0, kb = 0;
    gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb);
    const double kg = 1 - kr - kb;
    const bool full = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(ayuv), &map, GST_MAP_READ);
    std::vector<double> rgb[3];
    for (auto& channel : rgb)
        channel.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = map.data + size_t(y) * size_t(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = row + 4 * x; // A, Y, U, V
            const double luma = full ? p[1] : (p[1] - 16) * 255.0 / 219.0;
            const double pb = (p[2] - 128) * (full ? 1.0 : 255.0 / 224.0);
            const double pr = (p[3] - 128) * (full ? 1.0 : 255.0 / 224.0);
            const size_t i = size_t(y) * w + x;
            rgb[0][i] = std::clamp(luma + 2 * (1 - kr) * pr, 0.0, 255.0);
            rgb[1][i] = std::clamp(luma - 2 * (1 - kb) * kb / kg * pb - 2 * (1 - kr) * kr / kg * pr,
                                   0.0, 255.0);
            rgb[2][i] = std::clamp(luma + 2 * (1 - kb) * pb, 0.0, 255.0);
        }
    }
    gst_buffer_unmap(gst_sample_get_buffer(ayuv), &map);
    for (auto& channel : rgb)
        channel = exact::areaMean(channel, w, h, width, height);

    platform::I420Image out(width, height);
    const auto byte = [](double v) {
        return uchar(std::clamp(std::lround(v), 0L, 255L));
    };
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        out.y()[i] = byte(0.299 * rgb[0][i] + 0.587 * rgb[1][i] + 0.114 * rgb[2][i]);
    for (int cy = 0; cy < out.chromaHeight(); ++cy) {
        for (int cx = 0; cx < out.chromaWidth(); ++cx) {
            double mean[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = std::min(2 * cx + dx, width - 1);
                    const int y = std::min(2 * cy + dy, height - 1);
                    for (int c = 0; c < 3; ++c)
                        mean[c] += rgb[c][size_t(y) * width + x] / 4;
                }
            const size_t i = size_t(cy) * out.chromaWidth() + cx;
            out.u()[i] = byte(128 - 0.168736 * mean[0] - 0.331264 * mean[1] + 0.5 * mean[2]);
            out.v()[i] = byte(128 + 0.5 * mean[0] - 0.418688 * mean[1] - 0.081312 * mean[2]);
        }
    }
    return out;
}

// JPEG's YUV back to RGB, as a decoder does it.
inline QImage rgbOf(const platform::I420Image& yuv) {
    QImage out(yuv.width(), yuv.height(), QImage::Format_RGB32);
    libyuv::J420ToARGB(yuv.y(), yuv.width(), yuv.u(), yuv.chromaWidth(), yuv.v(), yuv.chromaWidth(),
                       out.bits(), int(out.bytesPerLine()), yuv.width(), yuv.height());
    return out;
}

// PSNR over R, G and B of the rows [firstRow, endRow) (all of them by default); 0 when the
// sizes differ.
inline double psnr(const QImage& a, const QImage& b, int firstRow = 0, int endRow = -1) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size() || x.isNull())
        return 0;
    if (endRow < 0)
        endRow = x.height();
    double sum = 0;
    for (int row = firstRow; row < endRow; ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i)
            if (i % 4 != 3)
                sum += double(p[i] - q[i]) * double(p[i] - q[i]);
    }
    const double mse = sum / (double(x.width()) * (endRow - firstRow) * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace pivora::test
