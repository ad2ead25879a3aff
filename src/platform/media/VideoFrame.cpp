#include "platform/media/VideoFrame.h"

#include "platform/imaging/ImageOps.h"
#include "platform/media/MediaCapture.h"

#include <algorithm>
#include <cmath>
#include <gst/video/video.h>
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <mutex>
#include <optional>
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

// One row: RGB for each pixel from its Y and its own chroma, clamped as a conversion to RGB
// clamps, then JPEG's Y from that RGB (weights 0.299, 0.587, 0.114 in 15 bits).
PIVORA_VECTOR_KERNEL
void lumaRow(uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
             int* __restrict R, int* __restrict G, int* __restrict B, int w, ToRgb k) {
    for (int x = 0; x < w; ++x) {
        const int luma = k.fromY * (int(y[x]) - k.lumaOffset);
        const int pb = int(u[x]) - 128, pr = int(v[x]) - 128;
        const int r = std::clamp(luma + k.rFromV * pr, 0, kTop);
        const int g = std::clamp(luma + k.gFromU * pb + k.gFromV * pr, 0, kTop);
        const int b = std::clamp(luma + k.bFromU * pb, 0, kTop);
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

// The coefficients that take the camera's YUV to RGB; none when it already is JPEG's
// (full-range BT.601).
std::optional<ToRgb> toRgbFrom(const GstVideoColorimetry& colorimetry) {
    double kr = 0.299, kb = 0.114;
    gst_video_color_matrix_get_Kr_Kb(colorimetry.matrix, &kr, &kb);
    // GStreamer takes an unknown range as limited for YUV, as cameras send it.
    const bool full = colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    if (full && kr == 0.299 && kb == 0.114)
        return std::nullopt;
    const double kg = 1 - kr - kb;
    const double c = 255.0 / (full ? 255.0 : 224.0);
    const auto fixed = [](double value) {
        return int(std::lround(value * (1 << kShift)));
    };
    return ToRgb{fixed(255.0 / (full ? 255.0 : 219.0)),
                 full ? 0 : 16,
                 fixed(2 * (1 - kr) * c),
                 fixed(-2 * (1 - kb) * kb / kg * c),
                 fixed(-2 * (1 - kr) * kr / kg * c),
                 fixed(2 * (1 - kb) * c)};
}

// The camera's colours made JPEG's in `image`, from its luma and chroma planes `u` and `v` of
// the image's full size (so each pixel's Y comes from its own colour): each pixel to RGB,
// clamped to what RGB holds as the preview's conversion clamps, and back. libyuv's own
// conversions cannot stand in: their SIMD paths cap the blue coefficient below BT.709's, so
// saturated blues came out 5% dark.
void makeJfif(I420Image& image, const uint8_t* u, const uint8_t* v, ToRgb k) {
    const int w = image.width(), h = image.height(), cw = image.chromaWidth();
    // Widths rounded up to even, so that a last odd pixel has a partner to be summed with.
    const int even = 2 * cw;
    thread_local std::vector<int> scratch;
    scratch.resize(size_t(even) * 9);
    int* rgb[2][3] = {
        {scratch.data(), scratch.data() + even, scratch.data() + 2 * even},
        {scratch.data() + 3 * even, scratch.data() + 4 * even, scratch.data() + 5 * even}};
    int* sums[3] = {scratch.data() + 6 * even, scratch.data() + 7 * even,
                    scratch.data() + 8 * even};
    for (int cy = 0; cy < image.chromaHeight(); ++cy) {
        const int rows = std::min(2, h - 2 * cy);
        for (int r = 0; r < rows; ++r) {
            const ptrdiff_t row = ptrdiff_t(2 * cy + r) * w;
            lumaRow(planeOf(image, 0) + row, u + row, v + row, rgb[r][0], rgb[r][1], rgb[r][2], w,
                    k);
        }
        for (int i = 0; i < 3; ++i) {
            int* lower = rgb[rows - 1][i];
            if (w < even)
                rgb[0][i][w] = rgb[0][i][w - 1], lower[w] = lower[w - 1];
            sumRows(rgb[0][i], lower, sums[i], even);
        }
        chromaRow(sums[0], sums[1], sums[2], planeOf(image, 1) + ptrdiff_t(cy) * cw,
                  planeOf(image, 2) + ptrdiff_t(cy) * cw, cw);
    }
}

// Each sample of a `w` x `h` plane (rows packed) takes the value `shift` samples further along
// its row, or with `down` its column, interpolated linearly; the last ones repeat the edge.
PIVORA_VECTOR_KERNEL
void shiftBack(uint8_t* plane, int w, int h, double shift, bool down) {
    int whole = int(shift);
    int part = int(std::lround((shift - whole) * 256));
    if (part == 256)
        ++whole, part = 0;
    if (whole == 0 && part == 0)
        return;
    const int n = down ? h : w;
    const auto at = [n](int i) {
        return std::min(i, n - 1);
    };
    if (down) {
        for (int y = 0; y < h; ++y) {
            uint8_t* __restrict out = plane + ptrdiff_t(y) * w;
            const uint8_t* a = plane + ptrdiff_t(at(y + whole)) * w;
            const uint8_t* b = plane + ptrdiff_t(at(y + whole + 1)) * w;
            for (int x = 0; x < w; ++x)
                out[x] = uint8_t((a[x] * (256 - part) + b[x] * part + 128) >> 8);
        }
        return;
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = plane + ptrdiff_t(y) * w;
        // Forward, so each sample is read before it is overwritten.
        const int inside = std::max(0, w - whole - 1);
        for (int x = 0; x < inside; ++x)
            row[x] =
                uint8_t((row[x + whole] * (256 - part) + row[x + whole + 1] * part + 128) >> 8);
        for (int x = inside; x < w; ++x)
            row[x] = uint8_t(
                (row[at(x + whole)] * (256 - part) + row[at(x + whole + 1)] * part + 128) >> 8);
    }
}

// The camera's pixels as three planes of one byte a sample; packed and semi-planar frames are
// split into `scratch` first.
struct Planes {
    const uint8_t* data[3];
    int stride[3];
    int width[3];
    int height[3];
};

std::optional<Planes> planesOf(MappedFrame& in, std::vector<uint8_t>& scratch) {
    const int w = in.width();
    const int h = in.height();
    switch (in.format()) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_Y42B:
    case GST_VIDEO_FORMAT_Y444:
    case GST_VIDEO_FORMAT_Y41B: {
        Planes p{};
        for (int c = 0; c < 3; ++c)
            p.data[c] = in.data(c), p.stride[c] = in.stride(c), p.width[c] = in.compWidth(c),
            p.height[c] = in.compHeight(c);
        return p;
    }
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21: {
        const int cw = in.compWidth(1), ch = in.compHeight(1);
        scratch.resize(2 * size_t(cw) * size_t(ch));
        uint8_t* u = scratch.data();
        uint8_t* v = u + size_t(cw) * size_t(ch);
        const bool vu = in.format() == GST_VIDEO_FORMAT_NV21;
        libyuv::SplitUVPlane(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in.get(), 1)),
                             GST_VIDEO_FRAME_PLANE_STRIDE(in.get(), 1), vu ? v : u, cw, vu ? u : v,
                             cw, cw, ch);
        return Planes{{in.data(0), u, v}, {in.stride(0), cw, cw}, {w, cw, cw}, {h, ch, ch}};
    }
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY: {
        // To 4:2:0 at the camera's size: the chroma of two rows is averaged, which keeps its
        // place along the row and centres it between the rows.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        scratch.resize(size_t(w) * size_t(h) + 2 * size_t(cw) * size_t(ch));
        uint8_t* y = scratch.data();
        uint8_t* u = y + size_t(w) * size_t(h);
        uint8_t* v = u + size_t(cw) * size_t(ch);
        const auto toI420 =
            in.format() == GST_VIDEO_FORMAT_YUY2 ? libyuv::YUY2ToI420 : libyuv::UYVYToI420;
        toI420(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in.get(), 0)),
               GST_VIDEO_FRAME_PLANE_STRIDE(in.get(), 0), y, w, u, cw, v, cw, w, h);
        return Planes{{y, u, v}, {w, cw, cw}, {w, cw, cw}, {h, ch, ch}};
    }
    default:
        return std::nullopt;
    }
}

// `in` scaled into `out` and made JPEG's colours. False for a format not handled here.
bool scaleWithLibyuv(MappedFrame& in, I420Image& out) {
    thread_local std::vector<uint8_t> split, chroma;
    const std::optional<Planes> src = planesOf(in, split);
    if (!src)
        return false;
    const int w = out.width(), h = out.height();
    const auto scale = [&](int c, uint8_t* to, int width, int height) {
        imageops::scalePlane(src->data[c], src->stride[c], src->width[c], src->height[c], to, width,
                             width, height, BitmapInterpolationMode::Fant);
    };
    scale(0, planeOf(out, 0), w, h);
    // Chroma at the full size when the colours change, since JPEG's Y takes in the colour.
    const std::optional<ToRgb> toRgb = toRgbFrom(in.colorimetry());
    const int cw = toRgb ? w : out.chromaWidth(), ch = toRgb ? h : out.chromaHeight();
    uint8_t* u = planeOf(out, 1);
    uint8_t* v = planeOf(out, 2);
    if (toRgb) {
        chroma.resize(2 * size_t(w) * size_t(h));
        u = chroma.data(), v = u + size_t(w) * size_t(h);
    }
    scale(1, u, cw, ch);
    scale(2, v, cw, ch);
    // The scale takes each chroma sample for the middle of the pixels it covers; cameras site
    // it on the first of them along the row (and some down the column), as the caps say.
    const GstVideoChromaSite site = in.get()->info.chroma_site;
    // In the camera's pixels, how far that is: half the pixels a sample covers, less a half.
    const double alongRow = (double(in.width()) / in.compWidth(1) - 1) / 2;
    const double downColumn = (double(in.height()) / in.compHeight(1) - 1) / 2;
    for (uint8_t* plane : {u, v}) {
        if (site & GST_VIDEO_CHROMA_SITE_H_COSITED)
            shiftBack(plane, cw, ch, alongRow * cw / in.width(), false);
        if (site & GST_VIDEO_CHROMA_SITE_V_COSITED)
            shiftBack(plane, cw, ch, downColumn * ch / in.height(), true);
    }
    if (toRgb)
        makeJfif(out, u, v, *toRgb);
    return true;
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
    return out;
}

} // namespace pivora::platform
