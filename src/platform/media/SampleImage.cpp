/*
 * Maps a sample's video frame for reading and lends its pixels to a QImage, whose cleanup function
 * later unmaps the frame and drops the sample reference.
 */
#include "platform/media/SampleImage.h"

#include <gst/video/video.h>

namespace pivora::platform {

namespace {

struct MappedFrame {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
};

void releaseFrame(void* data) {
    auto* mapped = static_cast<MappedFrame*>(data);
    gst_video_frame_unmap(&mapped->frame);
    gst_sample_unref(mapped->sample);
    delete mapped;
}

} // namespace

QImage imageFromSample(GstSample* sample) {
    if (!sample)
        return {};
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx)
        return {};
    // On the heap because the mapping must outlive this call; releaseFrame() deletes it.
    auto* mapped = new MappedFrame;
    if (!gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ)) {
        delete mapped;
        return {};
    }
    mapped->sample = gst_sample_ref(sample);
    // BGRx bytes are Qt's native 0xffRRGGBB words on a little-endian machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // The const pointer makes QImage copy the pixels before a write, so the shared buffer stays
    // untouched. The frame's own stride is passed because rows may be padded.
    return QImage(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0)),
                  GST_VIDEO_FRAME_WIDTH(&mapped->frame), GST_VIDEO_FRAME_HEIGHT(&mapped->frame),
                  GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0), QImage::Format_RGB32,
                  &releaseFrame, mapped);
}

} // namespace pivora::platform
