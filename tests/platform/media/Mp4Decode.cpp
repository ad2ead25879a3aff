/*
 * Plays an MP4 through a GStreamer pipeline and gathers facts about its tracks on the way. A file
 * source feeds a demuxer, and each track it announces gets a branch of queue, decoder and
 * fakesink, built while the pipeline runs. Pad probes on the sinks record frames and timestamps in
 * one shared State under its mutex, since they run on streaming threads. The calling thread
 * meanwhile waits on the bus for the end, an error or the deadline, stops the pipeline and returns
 * a copy of the result.
 */
#include "Mp4Decode.h"

#include "support/QtTestSupport.h"

#include <gst/video/video.h>
#include <mutex>

namespace pivora::test {

namespace {

// Lives on decodeMp4's stack while the callbacks hold plain pointers to it, so the pipeline must
// be stopped before it goes. The mutex guards result; pipeline is set before any callback is
// connected and not changed afterwards.
struct State {
    std::mutex mutex;
    DecodedMp4 result;
    GstElement* pipeline = nullptr;
};

GstPadProbeReturn onVideoBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<State*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard lock(state->mutex);
    DecodedMp4& r = state->result;
    // Size, format and first timestamp are taken from the first frame alone; a later change of
    // caps would not show in the result.
    if (r.videoFrames == 0) {
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            GstVideoInfo vinfo;
            if (gst_video_info_from_caps(&vinfo, caps)) {
                r.width = GST_VIDEO_INFO_WIDTH(&vinfo);
                r.height = GST_VIDEO_INFO_HEIGHT(&vinfo);
                r.decodedFormat = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&vinfo));
            }
            gst_caps_unref(caps);
        }
        r.firstVideoPts = GST_BUFFER_PTS(buffer);
    }
    ++r.videoFrames;
    // This is when the last frame starts, not when it ends: ten frames at 30 a second, starting
    // from zero, give 300 ms.
    r.lastVideoPts = GST_BUFFER_PTS(buffer);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onAudioBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    state->result.lastAudioPts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
}

// Runs for each track once the demuxer has read enough of the file to know it, which is why the
// branch cannot be linked up front.
void onDemuxedPad(GstElement*, GstPad* pad, gpointer data) {
    auto* state = static_cast<State*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // The name is the media type, such as video/x-h264. Without caps it stays empty and matches
    // neither prefix, but the track still gets a branch.
    const std::string name = caps ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
    const bool video = name.rfind("video/", 0) == 0;
    if (video) {
        gchar* text = gst_caps_to_string(caps);
        std::lock_guard lock(state->mutex);
        state->result.videoCodec = text;
        g_free(text);
    } else if (name.rfind("audio/", 0) == 0) {
        std::lock_guard lock(state->mutex);
        state->result.hasAudio = true;
    }
    if (caps)
        gst_caps_unref(caps);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    // Unbounded: a decoder holds a few frames before its first comes out, which at a camera's
    // one or two frames a second is seconds of the other track; bounded, that track's queue
    // fills while its sink waits for the first video frame, and the demuxer stops for good.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(0),
                 nullptr);
    // decodebin picks its decoder from the data and shows its output pad only then, so the sink is
    // attached in a second callback.
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    GstBin* bin = GST_BIN(state->pipeline);
    // The bin takes ownership of both elements, so they are not unreferenced here.
    gst_bin_add_many(bin, queue, decode, nullptr);
    gst_element_link(queue, decode);
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* out, gpointer d) {
                         auto* s = static_cast<State*>(d);
                         GstCaps* c = gst_pad_get_current_caps(out);
                         const bool isVideo =
                             c &&
                             g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(c, 0)),
                                              "video/");
                         if (c)
                             gst_caps_unref(c);
                         GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                         // Without sync the sink does not wait for the clock, so the file decodes
                         // as fast as the machine can rather than in its playing time.
                         g_object_set(sink, "sync", FALSE, nullptr);
                         gst_bin_add(GST_BIN(s->pipeline), sink);
                         // An element added to a running pipeline does not start by itself, and
                         // one not started would refuse the buffers.
                         gst_element_sync_state_with_parent(sink);
                         GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
                         // Placed before the link, so that the very first buffer is counted. Any
                         // output that is not video goes to the audio probe.
                         gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
                                           isVideo ? onVideoBuffer : onAudioBuffer, s, nullptr);
                         gst_pad_link(out, sinkPad);
                         gst_object_unref(sinkPad);
                     }),
                     state);
    // Started from the downstream end and linked to the demuxer last, so data finds every element
    // ready.
    gst_element_sync_state_with_parent(decode);
    gst_element_sync_state_with_parent(queue);
    GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(pad, queueSink);
    gst_object_unref(queueSink);
}

} // namespace

DecodedMp4 decodeMp4(const QString& path) {
    gst_init(nullptr, nullptr);
    State state;
    state.pipeline = gst_pipeline_new("decode");
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    GstElement* demux = gst_element_factory_make("qtdemux", nullptr);
    g_object_set(src, "location", path.toLocal8Bit().constData(), nullptr);
    gst_bin_add_many(GST_BIN(state.pipeline), src, demux, nullptr);
    gst_element_link(src, demux);
    g_signal_connect(demux, "pad-added", G_CALLBACK(onDemuxedPad), &state);

    gst_element_set_state(state.pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(state.pipeline);
    const auto deadline = test::scaledDeadline(std::chrono::seconds(30));
    // The deadline is in milliseconds and the bus wants nanoseconds: 30 seconds, if left unscaled,
    // is 30000 times 1,000,000. The pipeline posts end of stream only after all its sinks have
    // reached it, so both tracks are finished by then.
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, GstClockTime(deadline.count()) * GST_MSECOND,
                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // Assumes a timeout until a message says otherwise: end of stream clears the text and an error
    // replaces it. An empty text is what makes ok true below.
    std::string error = "no end of stream within " + std::to_string(deadline.count()) + " ms";
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        error.clear();
    } else if (message) {
        GError* err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        error = err ? err->message : "error";
        g_clear_error(&err);
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // Going to NULL stops the streaming threads, so no probe can touch state afterwards. It must
    // come before the last reference is dropped.
    gst_element_set_state(state.pipeline, GST_STATE_NULL);
    gst_object_unref(state.pipeline);

    std::lock_guard lock(state.mutex);
    // Whatever was counted is returned even after an error or timeout, so a failing test can see
    // how far decoding got.
    DecodedMp4 result = state.result;
    result.ok = error.empty();
    result.error = error;
    return result;
}

} // namespace pivora::test
