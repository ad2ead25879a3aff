/*
 * Chooses the camera a capture will use and gives the camera classes their helpers for building
 * GStreamer bins. PIVORA_CAMERA is read first, so "test" returns before any device is probed. A
 * refused device leaves open as an exception from probe and is not replaced by the test camera.
 */
#include "platform/media/CameraSource.h"

#include "platform/Logging.h"
#include "platform/media/CameraSourceDevice.h"
#include "platform/media/CameraSourceTest.h"

namespace pivora::platform {

std::unique_ptr<CameraSource> CameraSource::open() {
    const QByteArray mode = qgetenv("PIVORA_CAMERA").trimmed().toLower();
    if (mode == "test")
        return std::make_unique<CameraSourceTest>(TestCameraSettings::fromEnvironment());
    auto device = CameraSourceDevice::probe();
    if (device)
        return device;
    if (mode == "device")
        throw MediaCaptureError("No camera was found.");
    qCInfo(lcPlatform) << "no camera found; using the test camera";
    return std::make_unique<CameraSourceTest>(TestCameraSettings::fromEnvironment());
}

// The new element has a floating reference, which the bin it is added to takes over.
GstElement* CameraSource::makeElement(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        throw MediaCaptureError(std::string("The GStreamer element \"") + factory +
                                "\" is not installed.");
    return element;
}

// Links the elements in the order given, so callers pass them unlinked and at least one of them.
GstElementHandle CameraSource::wrapInBin(const char* name,
                                         const std::vector<GstElement*>& elements) {
    auto bin = GstElementHandle::ref(gst_bin_new(name));
    // All are added before any is linked, because GStreamer links only elements that share a
    // parent.
    for (GstElement* element : elements)
        gst_bin_add(GST_BIN(bin.get()), element);
    for (size_t i = 1; i < elements.size(); ++i)
        if (!gst_element_link(elements[i - 1], elements[i]))
            throw MediaCaptureError("The camera's elements could not be linked.");
    // The ghost pad makes the last element's output reachable from outside the bin.
    auto pad = GstPadHandle::adopt(gst_element_get_static_pad(elements.back(), "src"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", pad.get()));
    return bin;
}

} // namespace pivora::platform
