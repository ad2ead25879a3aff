/*
 * Hands out the GStreamer capture as the only implementation; gst_init runs once for all calls,
 * before the first capture exists.
 */
#include "platform/media/MediaCapture.h"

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

} // namespace pivora::platform
