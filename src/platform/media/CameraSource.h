// Where a capture's pictures and sound come from: a real camera and microphone, or the test
// camera. Built by the capture on a pool thread, then used on the UI thread; owned by the capture.
#pragma once

#include "platform/media/GstHandle.h"
#include "platform/media/MediaCapture.h"

#include <QString>
#include <memory>
#include <vector>

namespace pivora::platform {

class CameraSource {
public:
    virtual ~CameraSource() = default;

    // From PIVORA_CAMERA: "test" for the test camera, "device" for real devices only, else
    // ("auto", unset) real devices with the test camera when none exists. Blocks while devices
    // are probed. Throws MediaAccessDeniedError or MediaCaptureError.
    static std::unique_ptr<CameraSource> open();

    virtual QString videoDeviceId() const = 0;
    virtual QString audioDeviceId() const = 0; // empty: no microphone

    // Formats each stream offers, in the device's order.
    virtual std::vector<MediaEncodingProperties> formats(MediaStreamType type) const = 0;

    // A bin with one "src" pad giving raw video in `format`; null when it cannot be made.
    virtual GstElementHandle makeVideoSource(const MediaEncodingProperties& format) = 0;
    // A bin with one "src" pad giving raw audio; null when there is no microphone.
    virtual GstElementHandle makeAudioSource() = 0;

protected:
    // Makes an element or throws MediaCaptureError naming the missing plugin.
    static GstElement* makeElement(const char* factory, const char* name = nullptr);
    // Wraps `elements` (already linked, last one giving the output) in a bin with a "src" pad.
    static GstElementHandle wrapInBin(const char* name, const std::vector<GstElement*>& elements);
};

} // namespace pivora::platform
