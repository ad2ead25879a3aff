// The PC's own camera and microphone, found through GStreamer's device monitor. Built on a pool
// thread by CameraSource::open, then used on the UI thread; owned by the capture.
#pragma once

#include "platform/media/CameraSource.h"

#include <memory>

namespace pivora::platform {

class CameraSourceDevice final : public CameraSource {
public:
    // The first camera and the default microphone; nullptr when there is no camera. Throws
    // MediaAccessDeniedError when a camera node exists that this user may not open.
    static std::unique_ptr<CameraSourceDevice> probe();
    ~CameraSourceDevice() override;

    QString videoDeviceId() const override { return videoId_; }
    QString audioDeviceId() const override { return audioId_; }
    std::vector<MediaEncodingProperties> formats(MediaStreamType type) const override;
    GstElementHandle makeVideoSource(const MediaEncodingProperties& format) override;
    GstElementHandle makeAudioSource() override;

    // EACCES or EPERM on any /dev/video* node; the device monitor leaves such nodes out.
    static bool videoNodeDenied();

private:
    CameraSourceDevice() = default;
    static QString idOf(GstDevice* device);

    GstHandle<GstDevice> video_;
    GstHandle<GstDevice> audio_;
    QString videoId_;
    QString audioId_;
    std::vector<MediaEncodingProperties> formats_;
};

} // namespace pivora::platform
