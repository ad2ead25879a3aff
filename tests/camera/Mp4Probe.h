// Decodes a whole MP4 file's video track with GStreamer and reports what came out, so a test can
// tell a playable recording from a truncated or broken one. Blocking; any thread.
#pragma once

#include <QString>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace pivora::test {

struct Mp4Probe {
    bool ok = false;     // decoded to the end without an error
    QString error;       // the pipeline's error text otherwise
    int frames = 0;      // decoded video frames
    double lastPts = -1; // seconds, of the last decoded frame
    int width = 0, height = 0;
    bool hasAudio = false;

    static Mp4Probe of(const QString& path) {
        gst_init(nullptr, nullptr);
        Mp4Probe probe;
        // Only the video track is linked; the demuxer carries on while one track flows.
        const QString description =
            QStringLiteral("filesrc name=src ! qtdemux name=demux demux.video_0 ! queue ! "
                           "decodebin ! videoconvert ! video/x-raw,format=RGBA ! "
                           "appsink name=sink sync=false");
        GError* parseError = nullptr;
        GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
        if (parseError) {
            probe.error = QString::fromUtf8(parseError->message);
            g_error_free(parseError);
            if (pipeline)
                gst_object_unref(pipeline);
            return probe;
        }
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        g_object_set(src, "location", path.toLocal8Bit().constData(), nullptr);
        gst_object_unref(src);
        GstElement* demux = gst_bin_get_by_name(GST_BIN(pipeline), "demux");
        g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer p) {
                             gchar* name = gst_pad_get_name(pad);
                             if (g_str_has_prefix(name, "audio"))
                                 static_cast<Mp4Probe*>(p)->hasAudio = true;
                             g_free(name);
                         }),
                         &probe);
        gst_object_unref(demux);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* error = nullptr;
        // An error stops the stream without an end-of-stream, so pulls are bounded.
        for (int idle = 0; idle < 20 && !error;) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND / 2);
            error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            if (!sample) {
                if (gst_app_sink_is_eos(GST_APP_SINK(sink)))
                    break;
                ++idle;
                continue;
            }
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (GST_BUFFER_PTS_IS_VALID(buffer))
                probe.lastPts = double(GST_BUFFER_PTS(buffer)) / GST_SECOND;
            if (probe.frames++ == 0) {
                GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
                gst_structure_get_int(s, "width", &probe.width);
                gst_structure_get_int(s, "height", &probe.height);
            }
            gst_sample_unref(sample);
        }
        if (error) {
            GError* e = nullptr;
            gst_message_parse_error(error, &e, nullptr);
            probe.error = QString::fromUtf8(e->message);
            g_error_free(e);
            gst_message_unref(error);
        } else if (!gst_app_sink_is_eos(GST_APP_SINK(sink))) {
            probe.error = QStringLiteral("no end of stream");
        } else {
            probe.ok = probe.frames > 0;
        }
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
        return probe;
    }
};

} // namespace pivora::test
