// The test camera: a live test picture and test tone behind the same interface as a real camera,
// with settings that make it offer given formats, deny access, fail or have no microphone.
// Used like any CameraSource; its frame count is shared with the pipeline's streaming thread.
#pragma once

#include "platform/media/CameraSource.h"

#include <atomic>
#include <memory>

namespace pivora::platform {

struct TestCameraSettings {
    std::vector<MediaEncodingProperties> formats;        // both video streams
    std::vector<MediaEncodingProperties> previewFormats; // the preview stream, when set apart
    bool denied = false;
    quint64 failAfterFrames = 0; // 0: never
    bool noMicrophone = false;

    // The PIVORA_TEST_CAMERA_* variables; throws MediaCaptureError on a malformed format list.
    static TestCameraSettings fromEnvironment();
    static std::vector<MediaEncodingProperties> defaultFormats();
};

class CameraSourceTest final : public CameraSource {
public:
    // Throws MediaAccessDeniedError when the settings deny access.
    explicit CameraSourceTest(TestCameraSettings settings);

    QString videoDeviceId() const override;
    QString audioDeviceId() const override;
    std::vector<MediaEncodingProperties> formats(MediaStreamType type) const override;
    GstElementHandle makeVideoSource(const MediaEncodingProperties& format) override;
    GstElementHandle makeAudioSource() override;

    // The text the camera's failure carries.
    static QString failureMessage(quint64 frames);

private:
    struct FrameCounter {
        std::atomic<quint64> frames{0};
        quint64 failAfter = 0;
    };
    static GstPadProbeReturn countFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data);

    TestCameraSettings settings_;
    std::shared_ptr<FrameCounter> counter_ = std::make_shared<FrameCounter>();
};

} // namespace pivora::platform
