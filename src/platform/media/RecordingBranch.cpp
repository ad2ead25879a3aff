#include "platform/media/RecordingBranch.h"

#include "platform/Logging.h"
#include "platform/media/MediaCapture.h"

#include <memory>

namespace pivora::platform {

namespace {

// H.264 main profile in 4:2:0 and AAC: what common players decode. Zero latency keeps B-frames
// out, so every fragment can be cut as soon as its time is up.
constexpr const char* kDescription =
    "queue name=videoin max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000 "
    "! videoconvert ! video/x-raw,format=I420 "
    "! x264enc name=encoder tune=zerolatency speed-preset=ultrafast "
    "! video/x-h264,profile=main ! h264parse ! mp4mux name=mux "
    "! filesink name=file async=false sync=false buffer-mode=unbuffered";
constexpr const char* kAudioDescription =
    " queue name=audioin max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000 "
    "! audioconvert ! audioresample ! avenc_aac ! aacparse ! mux.";

struct CutOff {
    GstPadHandle teePad;
    GstPadHandle binPad;
};

} // namespace

RecordingBranch::RecordingBranch(QString path, int bitrate, int keyFrameInterval, bool withAudio)
    : path_(std::move(path)), withAudio_(withAudio) {
    std::string description = kDescription;
    if (withAudio)
        description += kAudioDescription;
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), FALSE, &error);
    if (!bin) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw MediaCaptureError("The recorder could not be built: " + message);
    }
    g_clear_error(&error); // a missing optional property is only a warning
    bin_ = GstElementHandle::ref(bin);
    g_object_set(bin, "message-forward", TRUE, nullptr);

    auto child = [&](const char* name) {
        return GstElementHandle::adopt(gst_bin_get_by_name(GST_BIN(bin), name));
    };
    g_object_set(child("encoder").get(), "bitrate", guint(bitrate), "key-int-max",
                 guint(keyFrameInterval), nullptr);
    g_object_set(child("mux").get(), "fragment-duration", guint(kFragmentMilliseconds), nullptr);
    g_object_set(child("file").get(), "location", path_.toLocal8Bit().constData(), nullptr);

    auto ghost = [&](const char* element, const char* name) {
        auto pad = GstPadHandle::adopt(gst_element_get_static_pad(child(element).get(), "sink"));
        GstPad* ghostPad = gst_ghost_pad_new(name, pad.get());
        gst_element_add_pad(bin, ghostPad);
        return GstPadHandle::ref(ghostPad);
    };
    video_.binPad = ghost("videoin", "video");
    if (withAudio)
        audio_.binPad = ghost("audioin", "audio");
}

RecordingBranch::~RecordingBranch() {
    detach();
}

void RecordingBranch::attach(GstElement* pipeline, GstElement* videoTee, GstElement* audioTee) {
    pipeline_ = GstElementHandle::ref(pipeline);
    gst_bin_add(GST_BIN(pipeline), bin_.get());
    // Started before it is linked: a branch that fails to open its file never sees a buffer, so
    // the tees are never held up by it.
    if (gst_element_set_state(bin_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw MediaCaptureError("The recording file could not be opened.");
    auto linkTo = [](TeeLink& link, GstElement* tee) {
        link.tee = GstElementHandle::ref(tee);
        link.teePad = GstPadHandle::adopt(gst_element_request_pad_simple(tee, "src_%u"));
        if (!link.teePad || gst_pad_link(link.teePad.get(), link.binPad.get()) != GST_PAD_LINK_OK)
            throw MediaCaptureError("The recorder could not be linked to the camera.");
    };
    linkTo(video_, videoTee);
    if (withAudio_ && audioTee)
        linkTo(audio_, audioTee);
}

GstPadProbeReturn RecordingBranch::cutOff(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* cut = static_cast<CutOff*>(data);
    gst_pad_unlink(cut->teePad.get(), cut->binPad.get());
    gst_pad_send_event(cut->binPad.get(), gst_event_new_eos());
    return GST_PAD_PROBE_REMOVE;
}

void RecordingBranch::finish() {
    if (finishing_)
        return;
    finishing_ = true;
    for (TeeLink* link : {&video_, &audio_}) {
        if (!link->binPad)
            continue;
        if (!link->teePad) {
            // Never linked: the muxer still needs end of stream on this input.
            gst_pad_send_event(link->binPad.get(), gst_event_new_eos());
            continue;
        }
        gst_pad_add_probe(link->teePad.get(), GST_PAD_PROBE_TYPE_IDLE, &RecordingBranch::cutOff,
                          new CutOff{link->teePad, link->binPad},
                          [](gpointer p) { delete static_cast<CutOff*>(p); });
    }
}

bool RecordingBranch::isFinishedBy(GstMessage* message, GstElement* bin) {
    if (!bin || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT ||
        GST_MESSAGE_SRC(message) != GST_OBJECT(bin))
        return false;
    const GstStructure* s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "GstBinForwarded"))
        return false;
    GstMessage* inner = nullptr;
    gst_structure_get(s, "message", GST_TYPE_MESSAGE, &inner, nullptr);
    auto owner = GstMessageHandle::adopt(inner);
    return inner && GST_MESSAGE_TYPE(inner) == GST_MESSAGE_EOS;
}

void RecordingBranch::release(TeeLink& link) {
    if (link.teePad) {
        gst_pad_unlink(link.teePad.get(), link.binPad.get());
        gst_element_release_request_pad(link.tee.get(), link.teePad.get());
    }
    link.teePad.reset();
    link.tee.reset();
}

void RecordingBranch::detach() {
    if (!pipeline_)
        return;
    release(video_);
    release(audio_);
    gst_element_set_state(bin_.get(), GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_.get()), bin_.get());
    pipeline_.reset();
    qCDebug(lcPlatform) << "recording closed" << path_;
}

} // namespace pivora::platform
