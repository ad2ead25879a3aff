#include "platform/media/MediaCapture.h"

#include "platform/imaging/ImagingPool.h"
#include "platform/media/MediaCaptureGst.h"

#include <gst/gst.h>
#include <mutex>

namespace pivora::platform {

std::unique_ptr<MediaCapture> MediaCapture::create(QObject* parent) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { gst_init(nullptr, nullptr); });
    return std::make_unique<MediaCaptureGst>(parent);
}

MediaCapture::~MediaCapture() = default;

QCoro::Task<SoftwareBitmap> MediaCapture::GetPreviewFrameAsync(BitmapPixelFormat format, int width,
                                                               int height) {
    const VideoFrame frame = co_await GetPreviewFrameAsync(VideoFrame(format, width, height));
    // On the imaging pool, not the global one: glibc keeps freed frames in the arena of the
    // thread that allocated them, and the global pool hands work round all its (up to one per
    // core, expiring and respawning) threads, so each of them ended up holding frames.
    // Built outside the co_await: GCC 12 destroys a lambda temporary inside one twice.
    auto converting = runOnImagingPool([frame] { return frame.softwareBitmap(); });
    co_return co_await std::move(converting);
}

} // namespace pivora::platform
