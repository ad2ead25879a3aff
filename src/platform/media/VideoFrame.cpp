#include "platform/media/VideoFrame.h"

#include "platform/media/MediaCapture.h"

#include <algorithm>
#include <cmath>
#include <gst/video/video.h>
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_uv.h>
#include <mutex>
#include <vector>

namespace pivora::platform {

class VideoFrame::Picture {
public:
    explicit Picture(GstSampleHandle sample) : sample_(std::move(sample)) {}

    GstSampleHandle get() const {
        std::lock_guard lock(mutex_);
        return sample_;
    }
    void copyOut() {
        std::lock_guard lock(mutex_);
        GstBuffer* buffer = sample_ ? gst_sample_get_buffer(sample_.get()) : nullptr;
        if (!buffer)
            return;
        GstBuffer* copy = gst_buffer_copy_deep(buffer);
        sample_ = GstSampleHandle::adopt(
            gst_sample_new(copy, gst_sample_get_caps(sample_.get()), nullptr, nullptr));
        gst_buffer_unref(copy);
    }

private:
    mutable std::mutex mutex_;
    GstSampleHandle sample_;
};

namespace {

// The imaging layer's planes by index, rows packed.
uint8_t* planeOf(I420Image& image, int i) {
    return i == 0 ? image.y() : i == 1 ? image.u() : image.v();
}
int strideOf(const I420Image& image, int i) {
    return i == 0 ? image.width() : image.chromaWidth();
}

// A sample's pixels mapped for reading while this lives.
class MappedFrame {
public:
    explicit MappedFrame(GstSample* sample) {
        GstCaps* caps = sample ? gst_sample_get_caps(sample) : nullptr;
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
        GstVideoInfo info;
        mapped_ = caps && buffer && gst_video_info_from_caps(&info, caps) &&
                  gst_video_frame_map(&frame_, &info, buffer, GST_MAP_READ);
        if (!mapped_)
            throw MediaCaptureError("The camera's frame cannot be read.");
    }
    ~MappedFrame() { gst_video_frame_unmap(&frame_); }
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;

    GstVideoFrame* get() { return &frame_; }
    GstVideoFormat format() const { return GST_VIDEO_FRAME_FORMAT(&frame_); }
    int width() const { return GST_VIDEO_FRAME_WIDTH(&frame_); }
    int height() const { return GST_VIDEO_FRAME_HEIGHT(&frame_); }
    const GstVideoColorimetry& colorimetry() const { return frame_.info.colorimetry; }
    // By component (Y, U, V), so that YV12 and the like need no cases of their own.
    const uint8_t* data(int c) const {
        return static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame_, c));
    }
    int stride(int c) const { return GST_VIDEO_FRAME_COMP_STRIDE(&frame_, c); }
    int compWidth(int c) const { return GST_VIDEO_FRAME_COMP_WIDTH(&frame_, c); }
    int compHeight(int c) const { return GST_VIDEO_FRAME_COMP_HEIGHT(&frame_, c); }

private:
    GstVideoFrame frame_{};
    bool mapped_ = false;
};

// Memory of ours as a writable video frame of `info`, for GStreamer's converter.
class WrappedFrame {
public:
    WrappedFrame(GstVideoInfo& info, uint8_t* data, size_t size)
        : buffer_(GstHandle<GstBuffer>::adopt(gst_buffer_new_wrapped_full(
              GstMemoryFlags(0), data, size, 0, size, nullptr, nullptr))) {
        if (!gst_video_frame_map(&frame_, &info, buffer_.get(), GST_MAP_WRITE))
            throw MediaCaptureError("The frame's pixels cannot be written.");
    }
    ~WrappedFrame() { gst_video_frame_unmap(&frame_); }
    WrappedFrame(const WrappedFrame&) = delete;
    WrappedFrame& operator=(const WrappedFrame&) = delete;
    GstVideoFrame* get() { return &frame_; }

private:
    GstHandle<GstBuffer> buffer_;
    GstVideoFrame frame_{};
};

// The general way, for whatever libyuv is not given here: GStreamer's own converter (what
// videoconvert runs), scaling and converting in one pass.
void convertWithGst(MappedFrame& in, GstVideoInfo& outInfo, uint8_t* data, size_t size) {
    // The converter changes pixels only; timing and layout must match.
    outInfo.fps_n = in.get()->info.fps_n;
    outInfo.fps_d = in.get()->info.fps_d;
    outInfo.interlace_mode = in.get()->info.interlace_mode;
    WrappedFrame out(outInfo, data, size);
    GstVideoConverter* converter = gst_video_converter_new(&in.get()->info, &outInfo, nullptr);
    if (!converter)
        throw MediaCaptureError("The camera's frame cannot be converted.");
    gst_video_converter_frame(converter, in.get(), out.get());
    gst_video_converter_free(converter);
}

I420Image jfifWithGst(MappedFrame& in, int width, int height) {
    I420Image out(width, height);
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(width), guint(height));
    for (int i = 0; i < 3; ++i) {
        info.offset[i] = gsize(planeOf(out, i) - planeOf(out, 0));
        info.stride[i] = strideOf(out, i);
    }
    info.size = info.offset[2] + gsize(strideOf(out, 2)) * gsize(out.chromaHeight());
    // Only the matrix and range change; transfer and primaries stay, so no gamma work is done.
    info.colorimetry = in.colorimetry();
    info.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
    info.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
    convertWithGst(in, info, planeOf(out, 0), info.size);
    return out;
}

// Fixed-point coefficients from the camera's YUV to RGB in 0..255 << kShift.
constexpr int kShift = 12;
constexpr int kTop = 255 << kShift;
struct ToRgb {
    int fromY, lumaOffset, rFromV, gFromU, gFromV, bFromU;
};

// The kernels below are written for the vectoriser and built for AVX2 as well, picked at run
// time: per pixel they are a few integer operations, on every pixel of the phone's frame.
#define PIVORA_VECTOR_KERNEL __attribute__((target_clones("avx2", "default")))

// The chroma terms of one row of blocks, once per block, then spread to both of its columns.
PIVORA_VECTOR_KERNEL
void chromaTerms(const uint8_t* __restrict u, const uint8_t* __restrict v, int* __restrict dR,
                 int* __restrict dG, int* __restrict dB, int cw, ToRgb k) {
    for (int cx = 0; cx < cw; ++cx) {
        const int pb = int(u[cx]) - 128, pr = int(v[cx]) - 128;
        const int r = k.rFromV * pr, g = k.gFromU * pb + k.gFromV * pr, b = k.bFromU * pb;
        dR[2 * cx] = r;
        dR[2 * cx + 1] = r;
        dG[2 * cx] = g;
        dG[2 * cx + 1] = g;
        dB[2 * cx] = b;
        dB[2 * cx + 1] = b;
    }
}

// One row of luma: RGB for each pixel from its Y and its chroma terms, clamped as a conversion
// to RGB clamps, then JPEG's Y from that RGB (weights 0.299, 0.587, 0.114 in 15 bits).
PIVORA_VECTOR_KERNEL
void lumaRow(uint8_t* __restrict y, const int* __restrict dR, const int* __restrict dG,
             const int* __restrict dB, int* __restrict R, int* __restrict G, int* __restrict B,
             int w, ToRgb k) {
    for (int x = 0; x < w; ++x) {
        const int luma = k.fromY * (int(y[x]) - k.lumaOffset);
        const int r = std::clamp(luma + dR[x], 0, kTop);
        const int g = std::clamp(luma + dG[x], 0, kTop);
        const int b = std::clamp(luma + dB[x], 0, kTop);
        R[x] = r;
        G[x] = g;
        B[x] = b;
        y[x] = uint8_t((9798 * (r >> 4) + 19235 * (g >> 4) + 3735 * (b >> 4) + (1 << 22)) >> 23);
    }
}

// The two rows of RGB summed down, for the chroma of their 2x2 blocks.
PIVORA_VECTOR_KERNEL
void sumRows(const int* __restrict a, const int* __restrict b, int* __restrict sum, int w) {
    for (int x = 0; x < w; ++x)
        sum[x] = (a[x] + b[x]) >> 6;
}

// JPEG's Cb and Cr from each 2x2 block's mean RGB (0..255 << 8, summed across here).
PIVORA_VECTOR_KERNEL
void chromaRow(const int* __restrict sR, const int* __restrict sG, const int* __restrict sB,
               uint8_t* __restrict u, uint8_t* __restrict v, int cw) {
    for (int cx = 0; cx < cw; ++cx) {
        const int r = sR[2 * cx] + sR[2 * cx + 1];
        const int g = sG[2 * cx] + sG[2 * cx + 1];
        const int b = sB[2 * cx] + sB[2 * cx + 1];
        constexpr int bias = (128 << 14) + (1 << 13);
        u[cx] = uint8_t(
            std::clamp(((-11059 * r - 21709 * g + 32768 * b) >> 10) + bias, 0, 255 << 14) >> 14);
        v[cx] = uint8_t(
            std::clamp(((32768 * r - 27439 * g - 5329 * b) >> 10) + bias, 0, 255 << 14) >> 14);
    }
}

// The camera's YUV made JPEG's (full-range BT.601) in place, for any matrix and range: each
// pixel to RGB, clamped to what RGB holds as the preview's conversion clamps, and back. libyuv's
// own conversions cannot stand in: their SIMD paths cap the blue coefficient below BT.709's, so
// saturated blues came out 5% dark.
void makeJfif(I420Image& image, const GstVideoColorimetry& colorimetry) {
    double kr = 0.299, kb = 0.114;
    gst_video_color_matrix_get_Kr_Kb(colorimetry.matrix, &kr, &kb);
    // GStreamer takes an unknown range as limited for YUV, as cameras send it.
    const bool full = colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    if (full && kr == 0.299 && kb == 0.114)
        return;
    const double kg = 1 - kr - kb;
    const double c = 255.0 / (full ? 255.0 : 224.0);
    const auto fixed = [](double value) {
        return int(std::lround(value * (1 << kShift)));
    };
    const ToRgb k{fixed(255.0 / (full ? 255.0 : 219.0)),
                  full ? 0 : 16,
                  fixed(2 * (1 - kr) * c),
                  fixed(-2 * (1 - kb) * kb / kg * c),
                  fixed(-2 * (1 - kr) * kr / kg * c),
                  fixed(2 * (1 - kb) * c)};

    const int w = image.width(), h = image.height(), cw = image.chromaWidth();
    // Widths rounded up to even, so that a last odd pixel has a partner to be summed with.
    const int even = 2 * cw;
    thread_local std::vector<int> scratch;
    scratch.resize(size_t(even) * 12);
    int* dR = scratch.data();
    int* dG = dR + even;
    int* dB = dG + even;
    int* rgb[2][3] = {{dB + even, dB + 2 * even, dB + 3 * even},
                      {dB + 4 * even, dB + 5 * even, dB + 6 * even}};
    int* sums[3] = {dB + 7 * even, dB + 8 * even, dB + 9 * even};
    for (int cy = 0; cy < image.chromaHeight(); ++cy) {
        uint8_t* u = planeOf(image, 1) + ptrdiff_t(cy) * strideOf(image, 1);
        uint8_t* v = planeOf(image, 2) + ptrdiff_t(cy) * strideOf(image, 2);
        chromaTerms(u, v, dR, dG, dB, cw, k);
        const int rows = std::min(2, h - 2 * cy);
        for (int r = 0; r < rows; ++r)
            lumaRow(planeOf(image, 0) + ptrdiff_t(2 * cy + r) * strideOf(image, 0), dR, dG, dB,
                    rgb[r][0], rgb[r][1], rgb[r][2], w, k);
        for (int i = 0; i < 3; ++i) {
            int* lower = rgb[rows - 1][i];
            if (w < even)
                rgb[0][i][w] = rgb[0][i][w - 1], lower[w] = lower[w - 1];
            sumRows(rgb[0][i], lower, sums[i], even);
        }
        chromaRow(sums[0], sums[1], sums[2], u, v, cw);
    }
}

void scalePlanes(const uint8_t* const src[3], const int srcStride[3], const int srcWidth[3],
                 const int srcHeight[3], I420Image& out) {
    for (int i = 0; i < 3; ++i) {
        const bool luma = i == 0;
        libyuv::ScalePlane(src[i], srcStride[i], srcWidth[i], srcHeight[i], planeOf(out, i),
                           strideOf(out, i), luma ? out.width() : out.chromaWidth(),
                           luma ? out.height() : out.chromaHeight(), libyuv::kFilterBox);
    }
}

// `in` scaled into `out` with libyuv, still in the camera's colours. False for a format not
// handled here.
bool scaleWithLibyuv(MappedFrame& in, I420Image& out) {
    const int w = in.width();
    const int h = in.height();
    switch (in.format()) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_Y42B:
    case GST_VIDEO_FORMAT_Y444:
    case GST_VIDEO_FORMAT_Y41B: {
        const uint8_t* src[3] = {in.data(0), in.data(1), in.data(2)};
        const int stride[3] = {in.stride(0), in.stride(1), in.stride(2)};
        const int width[3] = {in.compWidth(0), in.compWidth(1), in.compWidth(2)};
        const int height[3] = {in.compHeight(0), in.compHeight(1), in.compHeight(2)};
        scalePlanes(src, stride, width, height, out);
        return true;
    }
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21: {
        const bool vu = in.format() == GST_VIDEO_FORMAT_NV21;
        libyuv::ScalePlane(in.data(0), in.stride(0), w, h, planeOf(out, 0), strideOf(out, 0),
                           out.width(), out.height(), libyuv::kFilterBox);
        const int cw = out.chromaWidth();
        const int ch = out.chromaHeight();
        auto uv = std::make_unique_for_overwrite<uint8_t[]>(size_t(cw) * 2 * size_t(ch));
        const auto* pairs = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in.get(), 1));
        libyuv::UVScale(pairs, in.stride(1), in.compWidth(1), in.compHeight(1), uv.get(), cw * 2,
                        cw, ch, libyuv::kFilterBox);
        libyuv::SplitUVPlane(uv.get(), cw * 2, planeOf(out, vu ? 2 : 1), strideOf(out, vu ? 2 : 1),
                             planeOf(out, vu ? 1 : 2), strideOf(out, vu ? 1 : 2), cw, ch);
        return true;
    }
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY: {
        const bool yuy2 = in.format() == GST_VIDEO_FORMAT_YUY2;
        const auto toI420 = yuy2 ? libyuv::YUY2ToI420 : libyuv::UYVYToI420;
        const uint8_t* packed =
            static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in.get(), 0));
        const int packedStride = GST_VIDEO_FRAME_PLANE_STRIDE(in.get(), 0);
        if (w == out.width() && h == out.height()) {
            toI420(packed, packedStride, planeOf(out, 0), strideOf(out, 0), planeOf(out, 1),
                   strideOf(out, 1), planeOf(out, 2), strideOf(out, 2), w, h);
            return true;
        }
        I420Image full(w, h);
        toI420(packed, packedStride, planeOf(full, 0), strideOf(full, 0), planeOf(full, 1),
               strideOf(full, 1), planeOf(full, 2), strideOf(full, 2), w, h);
        const uint8_t* src[3] = {planeOf(full, 0), planeOf(full, 1), planeOf(full, 2)};
        const int stride[3] = {strideOf(full, 0), strideOf(full, 1), strideOf(full, 2)};
        const int width[3] = {w, full.chromaWidth(), full.chromaWidth()};
        const int height[3] = {h, full.chromaHeight(), full.chromaHeight()};
        scalePlanes(src, stride, width, height, out);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

VideoFrame::VideoFrame(BitmapPixelFormat format, int width, int height)
    : format_(format), width_(width), height_(height) {}

VideoFrame VideoFrame::asking(BitmapPixelFormat format, int width, int height) const {
    VideoFrame frame(format, width, height);
    frame.picture_ = picture_;
    return frame;
}

VideoFrame VideoFrame::holding(const VideoFrame& asked, GstSampleHandle sample) {
    VideoFrame frame = asked;
    frame.picture_ = std::make_shared<Picture>(std::move(sample));
    return frame;
}

void VideoFrame::letGo(const std::weak_ptr<Picture>& picture) {
    if (const auto held = picture.lock())
        held->copyOut();
}

GstSampleHandle VideoFrame::sample() const {
    GstSampleHandle sample = picture_ ? picture_->get() : GstSampleHandle();
    if (!sample)
        throw MediaCaptureError("The frame holds no picture.");
    return sample;
}

SoftwareBitmap VideoFrame::softwareBitmap() const {
    const GstSampleHandle held = sample();
    MappedFrame in(held.get());
    const QImage::Format qtFormat =
        SoftwareBitmap::qtFormat(format_, BitmapAlphaMode::Premultiplied);
    if (width_ <= 0 || height_ <= 0 || qtFormat == QImage::Format_Invalid)
        throw MediaCaptureError("A frame needs a size and a pixel format.");
    QImage image(width_, height_, qtFormat);
    if (image.isNull())
        throw MediaCaptureError("The frame is too large.");
    GstVideoInfo info;
    gst_video_info_set_format(
        &info, format_ == BitmapPixelFormat::Rgba8 ? GST_VIDEO_FORMAT_RGBA : GST_VIDEO_FORMAT_BGRA,
        guint(width_), guint(height_));
    info.stride[0] = int(image.bytesPerLine());
    info.size = gsize(image.sizeInBytes());
    // Alpha comes out opaque, so straight and premultiplied are the same bytes.
    convertWithGst(in, info, image.bits(), info.size);
    return SoftwareBitmap::fromImage(image, format_, BitmapAlphaMode::Premultiplied);
}

I420Image VideoFrame::scaledYuv(int width, int height) const {
    const GstSampleHandle held = sample();
    MappedFrame in(held.get());
    I420Image out(width, height);
    if (!scaleWithLibyuv(in, out))
        return jfifWithGst(in, width, height);
    // The colours are made JPEG's at the small size, which costs far less than at the camera's.
    makeJfif(out, in.colorimetry());
    return out;
}

} // namespace pivora::platform
