#include "platform/media/RecordingBranch.h"

#include "platform/Logging.h"
#include "platform/media/MediaCapture.h"

#include <memory>
#include <system_error>

namespace pivora::platform {

namespace {

// H.264 main profile in 4:2:0 and AAC: what common players decode. Zero latency keeps B-frames
// out, so every fragment can be cut as soon as its time is up. The sink writes into the
// descriptor opened here rather than opening the name itself, which could lead elsewhere by then;
// it seeks on a regular file as the muxer needs.
constexpr const char* kDescription =
    "queue name=videoin max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000 "
    "! videoconvert ! video/x-raw,format=I420 "
    "! x264enc name=encoder tune=zerolatency speed-preset=ultrafast "
    "! video/x-h264,profile=main ! h264parse ! mp4mux name=mux "
    "! fdsink name=file async=false sync=false";
constexpr const char* kAudioDescription =
    " queue name=audioin max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000 "
    "! audioconvert ! audioresample ! avenc_aac ! aacparse ! mux.";

constexpr const char* kStartedMessage = "pivora-recording-started";

} // namespace

RecordingBranch::RecordingBranch(const StorageFile& file, int bitrate, int keyFrameInterval,
                                 bool withAudio)
    : path_(file.Path()), withAudio_(withAudio) {
    try {
        file_ = file.openForWriting();
    } catch (const std::system_error& e) {
        throw MediaCaptureError(std::string("The recording file could not be opened: ") + e.what());
    }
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
    // The muxer fails the whole capture on a buffer without a timestamp, which a microphone read
    // too slowly on a loaded machine can lead to after its skips: such a buffer is left out.
    gst_element_foreach_sink_pad(
        child("mux").get(),
        [](GstElement*, GstPad* pad, gpointer) -> gboolean {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &RecordingBranch::onMuxInput, nullptr,
                              nullptr);
            return TRUE;
        },
        nullptr);
    g_object_set(child("file").get(), "fd", file_->handle(), nullptr);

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
    for (TeeLink* link : {&video_, &audio_}) {
        if (!link->teePad)
            continue;
        link->feed = std::make_shared<Feed>();
        link->feed->teePad = link->teePad;
        link->feed->binPad = link->binPad;
        // On the bin's side: once it has seen a buffer, the tee is busy until that buffer is in,
        // so an idle cut that follows cannot lose it.
        link->fedProbe =
            gst_pad_add_probe(link->binPad.get(), GST_PAD_PROBE_TYPE_BUFFER,
                              &RecordingBranch::onFed, new std::shared_ptr<Feed>(link->feed),
                              [](gpointer p) { delete static_cast<std::shared_ptr<Feed>*>(p); });
    }
    auto encoder = GstElementHandle::adopt(gst_bin_get_by_name(GST_BIN(bin_.get()), "encoder"));
    auto encoded = GstPadHandle::adopt(gst_element_get_static_pad(encoder.get(), "src"));
    gst_pad_add_probe(encoded.get(), GST_PAD_PROBE_TYPE_BUFFER, &RecordingBranch::onEncoded,
                      nullptr, nullptr);
}

void RecordingBranch::Feed::cut() {
    gst_pad_unlink(teePad.get(), binPad.get());
    gst_pad_send_event(binPad.get(), gst_event_new_eos());
}

GstPadProbeReturn RecordingBranch::onFed(GstPad*, GstPadProbeInfo*, gpointer data) {
    Feed& feed = **static_cast<std::shared_ptr<Feed>*>(data);
    // A cut that waited for a first buffer comes with the second, so the first is in the file.
    if (feed.fed.exchange(true) && feed.wanted && feed.claim()) {
        feed.cut();
        return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn RecordingBranch::onMuxInput(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    if (GST_BUFFER_PTS_IS_VALID(GST_PAD_PROBE_INFO_BUFFER(info)))
        return GST_PAD_PROBE_OK;
    qCDebug(lcPlatform) << "recording: a buffer without a timestamp left out on"
                        << GST_OBJECT_NAME(pad);
    return GST_PAD_PROBE_DROP;
}

GstPadProbeReturn RecordingBranch::onEncoded(GstPad* pad, GstPadProbeInfo*, gpointer) {
    auto encoder = GstElementHandle::adopt(gst_pad_get_parent_element(pad));
    auto bin = GstElementHandle::adopt(
        encoder ? GST_ELEMENT(gst_object_get_parent(GST_OBJECT(encoder.get()))) : nullptr);
    if (bin)
        gst_element_post_message(bin.get(),
                                 gst_message_new_element(GST_OBJECT(bin.get()),
                                                         gst_structure_new_empty(kStartedMessage)));
    return GST_PAD_PROBE_REMOVE;
}

void RecordingBranch::cutWhenIdle(Feed& feed) {
    gst_pad_add_probe(
        feed.teePad.get(), GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            (*static_cast<std::shared_ptr<Feed>*>(data))->cut();
            return GST_PAD_PROBE_REMOVE;
        },
        new std::shared_ptr<Feed>(feed.shared_from_this()),
        [](gpointer p) { delete static_cast<std::shared_ptr<Feed>*>(p); });
}

void RecordingBranch::finish(Cut cut) {
    // A camera that fails while a stop waits for its first frame turns that wait into a cut now.
    const bool again = std::exchange(finishing_, true);
    if (again && cut != Cut::Now)
        return;
    for (TeeLink* link : {&video_, &audio_}) {
        if (!link->binPad)
            continue;
        if (!link->feed) {
            // Never linked: the muxer still needs end of stream on this input.
            if (!again)
                gst_pad_send_event(link->binPad.get(), gst_event_new_eos());
            continue;
        }
        Feed& feed = *link->feed;
        // Each stream needs a buffer: a track the muxer never saw one on makes the file unplayable.
        if (cut == Cut::Now || feed.fed) {
            if (feed.claim())
                cutWhenIdle(feed);
            continue;
        }
        // Whichever of this and the tee's next buffer comes second sees the other's flag.
        feed.wanted = true;
        if (feed.fed && feed.claim())
            cutWhenIdle(feed);
    }
}

bool RecordingBranch::isStartedBy(GstMessage* message, GstElement* bin) {
    if (!bin || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT ||
        GST_MESSAGE_SRC(message) != GST_OBJECT(bin))
        return false;
    const GstStructure* s = gst_message_get_structure(message);
    return s && gst_structure_has_name(s, kStartedMessage);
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
    if (link.fedProbe)
        gst_pad_remove_probe(link.binPad.get(), link.fedProbe);
    link.fedProbe = 0;
    link.feed.reset();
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
    file_.reset();
    qCDebug(lcPlatform) << "recording closed" << path_;
}

} // namespace pivora::platform
