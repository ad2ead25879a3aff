// One preview frame as the camera delivered it (YUY2, NV12, I420, a decoded MJPEG, ...), with
// what the grab asked for: a pixel format and a size. Nothing is converted at the grab; each
// taker converts what it needs, from the camera's own pixels. A value type whose copies share
// the pixels; any thread. The capture that made it lets go of its buffer at its close.
#pragma once

#include "platform/imaging/I420Image.h"
#include "platform/imaging/SoftwareBitmap.h"
#include "platform/media/GstHandle.h"

#include <memory>

namespace pivora::platform {

class VideoFrame {
public:
    class Picture; // the camera's buffer and its caps, shared by copies

    VideoFrame() = default;
    // What a grab should give; no picture until the capture fills it.
    VideoFrame(BitmapPixelFormat format, int width, int height);

    // The asked size and pixel format.
    int PixelWidth() const { return width_; }
    int PixelHeight() const { return height_; }
    BitmapPixelFormat pixelFormat() const { return format_; }
    bool hasPicture() const { return picture_ != nullptr; }
    // The same picture, asked for in another pixel format or size.
    VideoFrame asking(BitmapPixelFormat format, int width, int height) const;

    // The picture at the asked size in the asked pixel format, alpha opaque. A full conversion
    // on every call: CPU work for a pool thread. Throws MediaCaptureError without a picture.
    SoftwareBitmap softwareBitmap() const;
    // The picture scaled to `width` x `height` as JPEG holds it (full-range BT.601 4:2:0),
    // without passing through RGB where the camera's format allows. CPU work, as above; throws
    // ImagingError for a size the imaging layer refuses.
    I420Image scaledYuv(int width, int height) const;

    // The capture's side: `asked` holding the camera's `sample`, and a way to reach its
    // picture later without keeping it.
    static VideoFrame holding(const VideoFrame& asked, GstSampleHandle sample);
    std::weak_ptr<Picture> watch() const { return picture_; }
    // Swaps the camera's buffer for a copy of it, so that a frame kept after the camera closed
    // keeps no device buffer (and with it the device) open.
    static void letGo(const std::weak_ptr<Picture>& picture);

private:
    GstSampleHandle sample() const;

    BitmapPixelFormat format_ = BitmapPixelFormat::Unknown;
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<Picture> picture_;
};

} // namespace pivora::platform
