/*
 * Stands in for a camera with GStreamer's test sources, steered by environment variables.
 * fromEnvironment turns these into settings, the constructor refuses access if told to, and the
 * make methods build bins of the same shape as a real device's. A probe on the picture source
 * counts frames and, past a set limit, posts an error and lets no more through. The counter is
 * shared by pointer, so it outlives the camera object while a probe still uses it.
 */
#include "platform/media/CameraSourceTest.h"

#include "platform/media/CameraFormats.h"

namespace pivora::platform {

namespace {

// Unset, blank, "0", "false" and "no" mean off, in any letter case. Any other text counts as on.
bool flagSet(const char* name) {
    const QByteArray value = qgetenv(name).trimmed().toLower();
    return !value.isEmpty() && value != "0" && value != "false" && value != "no";
}

// Unset or blank gives the fallback, "none" an empty list, and text that cannot be parsed throws,
// so a typing error does not silently become the default.
std::vector<MediaEncodingProperties> formatsFrom(const char* name,
                                                 std::vector<MediaEncodingProperties> fallback) {
    const QString text = QString::fromLocal8Bit(qgetenv(name)).trimmed();
    if (text.isEmpty())
        return fallback;
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return {}; // a camera that offers nothing; it still shows a picture
    auto parsed = CameraFormats::parseList(text);
    if (!parsed)
        throw MediaCaptureError(std::string(name) + " is not a list of formats such as "
                                                    "\"1280x720@30/1:YUY2,640x480@30/1:NV12\".");
    return *parsed;
}

} // namespace

std::vector<MediaEncodingProperties> TestCameraSettings::defaultFormats() {
    // Dereferenced without a check because the literal is well formed; an edit that breaks its
    // syntax would dereference an empty optional.
    return *CameraFormats::parseList(
        QStringLiteral("1280x720@30/1:YUY2,640x480@30/1:YUY2,640x360@30/1:YUY2,320x240@30/1:YUY2"));
}

TestCameraSettings TestCameraSettings::fromEnvironment() {
    TestCameraSettings s;
    s.formats = formatsFrom("PIVORA_TEST_CAMERA_FORMATS", defaultFormats());
    s.previewFormats = formatsFrom("PIVORA_TEST_CAMERA_PREVIEW_FORMATS", {});
    s.denied = flagSet("PIVORA_TEST_CAMERA_DENIED");
    s.noMicrophone = flagSet("PIVORA_TEST_CAMERA_NO_MIC");
    const QByteArray fail = qgetenv("PIVORA_TEST_CAMERA_FAIL_AFTER").trimmed();
    if (!fail.isEmpty()) {
        bool ok = false;
        // Text such as "abc" or "-1" clears `ok` and throws. "0" is valid and means no limit.
        s.failAfterFrames = fail.toULongLong(&ok);
        if (!ok)
            throw MediaCaptureError("PIVORA_TEST_CAMERA_FAIL_AFTER is not a number of frames.");
    }
    return s;
}

CameraSourceTest::CameraSourceTest(TestCameraSettings settings) : settings_(std::move(settings)) {
    if (settings_.denied)
        throw MediaAccessDeniedError("Access to the test camera is denied.");
    // failAfter is not atomic. It is written here, before any probe exists, and just read
    // afterwards on the streaming thread.
    counter_->failAfter = settings_.failAfterFrames;
}

QString CameraSourceTest::videoDeviceId() const {
    return QStringLiteral("test:camera");
}

QString CameraSourceTest::audioDeviceId() const {
    return settings_.noMicrophone ? QString() : QStringLiteral("test:microphone");
}

std::vector<MediaEncodingProperties> CameraSourceTest::formats(MediaStreamType type) const {
    // The separate list applies to the preview alone, and an empty one means the preview shares
    // the common formats. Photos and recordings use the common list in either case.
    if (type == MediaStreamType::VideoPreview && !settings_.previewFormats.empty())
        return settings_.previewFormats;
    std::vector<MediaEncodingProperties> list = settings_.formats;
    if (type == MediaStreamType::Photo)
        for (auto& f : list) {
            f.kind = MediaEncodingProperties::Kind::Image;
            f.FrameRateNumerator = f.FrameRateDenominator = 0;
        }
    return list;
}

QString CameraSourceTest::failureMessage(quint64 frames) {
    return QStringLiteral("The test camera stopped after %1 frames.").arg(frames);
}

// Runs on the streaming thread for each picture buffer. With failAfter 3, frames 1 to 3 pass,
// frame 4 posts the error and is dropped, and later ones are dropped silently. The count is not
// reset when a new video source is made, so it runs on across format changes.
GstPadProbeReturn CameraSourceTest::countFrame(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    FrameCounter* counter = static_cast<std::shared_ptr<FrameCounter>*>(data)->get();
    // fetch_add returns the value before the addition, hence the + 1 to number frames from one.
    const quint64 seen = counter->frames.fetch_add(1) + 1;
    if (counter->failAfter == 0 || seen <= counter->failAfter)
        return GST_PAD_PROBE_OK;
    // Equality, not "greater than", keeps the error to a single message.
    if (seen == counter->failAfter + 1) {
        // The way a device that stops answering reports it: an error from the source element.
        const QByteArray text = failureMessage(counter->failAfter).toUtf8();
        GError* error =
            g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, text.constData());
        auto parent = GstHandle<GstElement>::adopt(gst_pad_get_parent_element(pad));
        // The bus takes over the message, which holds its own copy of `error`; that is why the
        // original is freed below.
        gst_element_post_message(parent.get(),
                                 gst_message_new_error(GST_OBJECT(parent.get()), error,
                                                       "frame limit of the test camera reached"));
        g_error_free(error);
    }
    // Dropping a buffer looks like success to the source, so the posted error is the one sign of
    // failure.
    return GST_PAD_PROBE_DROP;
}

GstElementHandle CameraSourceTest::makeVideoSource(const MediaEncodingProperties& format) {
    auto caps = CameraFormats::capsFor(format);
    if (!caps)
        return {};
    GstElement* src = makeElement("videotestsrc", "testcamera");
    g_object_set(src, "is-live", TRUE, "pattern", 0 /* smpte: has a moving corner */, nullptr);
    std::vector<GstElement*> chain{src};
    if (CameraFormats::isCompressed(format.Subtype)) {
        // Real MJPG on the wire: the test picture is encoded and decoded again.
        GstElement* rawFilter = makeElement("capsfilter");
        // A deep copy, because `caps` must stay image/jpeg for the second filter. Only the media
        // type changes: image/jpeg at 640x480 and 30/1 becomes video/x-raw at the same size and
        // rate.
        auto rawCaps = GstCapsHandle::adopt(gst_caps_copy(caps.get()));
        gst_structure_set_name(gst_caps_get_structure(rawCaps.get(), 0), "video/x-raw");
        g_object_set(rawFilter, "caps", rawCaps.get(), nullptr);
        GstElement* jpegFilter = makeElement("capsfilter");
        g_object_set(jpegFilter, "caps", caps.get(), nullptr);
        // The raw filter fixes size and rate before encoding, since the encoder cannot change
        // them.
        chain.insert(chain.end(),
                     {rawFilter, makeElement("jpegenc"), jpegFilter, makeElement("jpegdec")});
    } else {
        GstElement* filter = makeElement("capsfilter");
        g_object_set(filter, "caps", caps.get(), nullptr);
        chain.push_back(filter);
    }
    auto bin = wrapInBin("videosource", chain);
    // The probe sits on the test source's own pad, ahead of any encoding, so raw and MJPG formats
    // are counted alike.
    auto pad = GstPadHandle::adopt(gst_element_get_static_pad(src, "src"));
    // The probe owns a heap copy of the shared pointer, which the callback below deletes when the
    // probe goes away.
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &CameraSourceTest::countFrame,
                      new std::shared_ptr<FrameCounter>(counter_),
                      [](gpointer p) { delete static_cast<std::shared_ptr<FrameCounter>*>(p); });
    return bin;
}

GstElementHandle CameraSourceTest::makeAudioSource() {
    if (settings_.noMicrophone)
        return {};
    GstElement* src = makeElement("audiotestsrc", "testmicrophone");
    g_object_set(src, "is-live", TRUE, "volume", 0.1, nullptr);
    GstElement* filter = makeElement("capsfilter");
    // A fixed format, 48 kHz stereo with 16-bit samples, leaves nothing to negotiate at the
    // source.
    auto caps = GstCapsHandle::adopt(
        gst_caps_from_string("audio/x-raw,rate=48000,channels=2,format=S16LE,layout=interleaved"));
    g_object_set(filter, "caps", caps.get(), nullptr);
    return wrapInBin("audiosource", {src, filter});
}

} // namespace pivora::platform
