/*
 * Builds one GStreamer graph and hands its newest frames from the streaming threads to the UI
 * thread. A probe keeps each camera buffer as it enters the video tee; the preview branch then
 * gates, scales and converts it, and the appsink's callback stores the result. Storing posts one
 * queued call to the owner, and no further call follows until the owner collects the frame. One
 * mutex guards the kept frames, the announcement flags, the first error and the recording's end.
 */
#include "platform/media/CapturePipeline.h"

#include "platform/media/CameraFormats.h"
#include "platform/media/CameraSource.h"
#include "platform/media/RecordingBranch.h"

namespace pivora::platform {

namespace {

GstElement* make(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        throw MediaCaptureError(std::string("The GStreamer element \"") + factory +
                                "\" is not installed.");
    return element;
}

} // namespace

CapturePipeline::CapturePipeline(CameraSource& source, QObject* context,
                                 BusObserver::Handler onMessage, std::function<void()> onFrame,
                                 std::function<void()> onCameraFrame)
    : context_(context), onFrame_(std::move(onFrame)), onCameraFrame_(std::move(onCameraFrame)) {
    pipeline_ = GstElementHandle::ref(gst_pipeline_new("capture"));
    auto bus = GstBusHandle::adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
    // `onPosted` runs on the thread that posts the message, so setState and the blocking recording
    // wait get their answers while the UI thread's event loop stands still.
    bus_ = std::make_unique<BusObserver>(bus.get(), std::move(onMessage),
                                         [this](GstMessage* m) { onPosted(m); });

    GstBin* bin = GST_BIN(pipeline_.get());
    videoTee_ = GstElementHandle::ref(make("tee", "videotee"));
    g_object_set(videoTee_.get(), "allow-not-linked", TRUE, nullptr);
    // The preview drops frames rather than hold up the tee, so a slow UI never stalls a recording.
    GstElement* queue = make("queue", "previewqueue");
    // Zero switches the byte and time limits off, so two buffers is the sole bound; a third pushes
    // out the oldest.
    g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", 2u, "max-size-bytes", 0u,
                 "max-size-time", guint64(0), nullptr);
    // Scaled to the widget's size in the same pass as the conversion, so only the pixels shown
    // are converted; stretched by the odd pixel rather than bordered when the shapes differ.
    GstElement* convert = make("videoconvertscale", "previewconvert");
    g_object_set(convert, "add-borders", FALSE, nullptr);
    previewFilter_ = GstElementHandle::ref(make("capsfilter", "previewformat"));
    GstElement* filter = previewFilter_.get();
    auto caps = GstCapsHandle::adopt(gst_caps_from_string("video/x-raw,format=BGRx"));
    // A size change must not refuse the frames already on their way at the old size.
    g_object_set(filter, "caps", caps.get(), "caps-change-mode", 1 /* delayed */, nullptr);
    previewSink_ = GstElementHandle::ref(make("appsink", "preview"));
    // The gate may drop every frame, so the pipeline must not wait for a first buffer here: with
    // async off, a state change completes without one.
    g_object_set(previewSink_.get(), "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "async", FALSE,
                 nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &CapturePipeline::onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(previewSink_.get()), &callbacks, this, nullptr);
    gst_bin_add_many(bin, videoTee_.get(), queue, convert, filter, previewSink_.get(), nullptr);
    if (!gst_element_link_many(videoTee_.get(), queue, convert, filter, previewSink_.get(),
                               nullptr))
        throw MediaCaptureError("The preview could not be linked.");
    auto queued = GstPadHandle::adopt(gst_element_get_static_pad(queue, "src"));
    // Placed after the queue, the gate also stops frames that were queued while it was still open.
    gst_pad_add_probe(queued.get(), GST_PAD_PROBE_TYPE_BUFFER, &CapturePipeline::gateFrame, this,
                      nullptr);
    auto teeInput = GstPadHandle::adopt(gst_element_get_static_pad(videoTee_.get(), "sink"));
    gst_pad_add_probe(teeInput.get(), GST_PAD_PROBE_TYPE_BUFFER, &CapturePipeline::keepCameraFrame,
                      this, nullptr);

    // Without a microphone `audioTee_` stays null, which is how a recording learns that it gets no
    // sound. The idle sink consumes the audio while nothing records.
    if (auto audio = source.makeAudioSource()) {
        audioTee_ = GstElementHandle::ref(make("tee", "audiotee"));
        g_object_set(audioTee_.get(), "allow-not-linked", TRUE, nullptr);
        GstElement* audioQueue = make("queue", "audioidle");
        g_object_set(audioQueue, "leaky", 2, nullptr);
        GstElement* sink = make("fakesink", "audioidlesink");
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(bin, audio.get(), audioTee_.get(), audioQueue, sink, nullptr);
        if (!gst_element_link_many(audio.get(), audioTee_.get(), audioQueue, sink, nullptr))
            throw MediaCaptureError("The microphone could not be linked.");
    }
}

CapturePipeline::~CapturePipeline() {
    // NULL ends the streaming threads, whose callbacks hold a raw pointer to this object, so it
    // has to come before any member goes.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    bus_.reset();
}

// The old source is shut down and removed before the new one is made, so the two never compete for
// the device. When no element can be made for `format`, the pipeline stays without a video source
// until a later call succeeds.
void CapturePipeline::installVideoSource(CameraSource& source,
                                         const MediaEncodingProperties& format) {
    GstBin* bin = GST_BIN(pipeline_.get());
    // A buffer of the old source kept here would keep its device busy.
    dropSamples();
    if (videoSource_) {
        gst_element_set_state(videoSource_.get(), GST_STATE_NULL);
        gst_bin_remove(bin, videoSource_.get());
        videoSource_.reset();
    }
    auto element = source.makeVideoSource(format);
    if (!element)
        throw MediaCaptureError("The camera cannot deliver " +
                                CameraFormats::toText(format).toStdString() + ".");
    gst_bin_add(bin, element.get());
    if (!gst_element_link(element.get(), videoTee_.get()))
        throw MediaCaptureError("The camera could not be linked to the preview.");
    videoSource_ = element;
    // An element added to a bin keeps its own state; this brings it to the pipeline's.
    gst_element_sync_state_with_parent(videoSource_.get());
}

std::optional<CaptureError> CapturePipeline::setState(GstState state) {
    {
        // The lock covers the reset alone: onPosted takes the same mutex on this thread during the
        // change, and holding it there would deadlock. The reset keeps an older error from being
        // blamed for this change.
        std::lock_guard lock(mutex_);
        firstError_.reset();
    }
    // A failed change posts its error from this thread before it returns.
    if (gst_element_set_state(pipeline_.get(), state) != GST_STATE_CHANGE_FAILURE)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    // A failure without a posted error gives an empty CaptureError, so callers still see a failure
    // and supply their own text.
    return firstError_.value_or(CaptureError{});
}

void CapturePipeline::setPreviewSize(QSize size) {
    const bool wanted = !size.isEmpty();
    if (wanted && size != previewSize_) {
        auto caps = GstCapsHandle::adopt(
            gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                size.width(), "height", G_TYPE_INT, size.height(), nullptr));
        g_object_set(previewFilter_.get(), "caps", caps.get(), nullptr);
        previewSize_ = size;
    }
    std::lock_guard lock(mutex_);
    // Set under the lock so that onNewSample cannot test the old value and then store a sample
    // after the clearing below; atomic because gateFrame reads it without the lock.
    framesWanted_ = wanted;
    if (!wanted)
        latestSample_.reset();
}

GstPadProbeReturn CapturePipeline::gateFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
    return static_cast<CapturePipeline*>(data)->framesWanted_ ? GST_PAD_PROBE_OK
                                                              : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn CapturePipeline::keepCameraFrame(GstPad* pad, GstPadProbeInfo* info,
                                                   gpointer data) {
    auto* self = static_cast<CapturePipeline*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    auto caps = GstCapsHandle::adopt(gst_pad_get_current_caps(pad));
    if (!buffer || !caps)
        return GST_PAD_PROBE_OK;
    // A reference, no copy: the frame is converted only if a grab takes it.
    auto kept = GstHandle<GstBuffer>::ref(buffer);
    std::lock_guard lock(self->mutex_);
    std::swap(self->cameraBuffer_, kept);
    if (self->cameraCaps_.get() != caps.get())
        self->cameraCaps_ = std::move(caps);
    // If three frames arrive before the UI thread turns, the first posts a call and the other two
    // merely replace the kept buffer. takeCameraAnnouncement lets the next one post again.
    if (self->cameraWaited_ && !self->cameraAnnounced_) {
        self->cameraAnnounced_ = true;
        QMetaObject::invokeMethod(self->context_, self->onCameraFrame_, Qt::QueuedConnection);
    }
    return GST_PAD_PROBE_OK; // `kept` now holds the previous frame, let go outside the lock
}

GstSampleHandle CapturePipeline::takeForDelivery() {
    std::lock_guard lock(mutex_);
    // Cleared even when no sample is left, otherwise a frame dropped after its announcement would
    // silence all later ones.
    deliveryPending_ = false;
    return latestSample_;
}

GstSampleHandle CapturePipeline::latestCameraFrame() const {
    std::lock_guard lock(mutex_);
    if (!cameraBuffer_ || !cameraCaps_)
        return {};
    // The sample holds its own references to buffer and caps, so it stays valid when a newer frame
    // replaces the kept one.
    return GstSampleHandle::adopt(
        gst_sample_new(cameraBuffer_.get(), cameraCaps_.get(), nullptr, nullptr));
}

void CapturePipeline::setCameraFrameWaited(bool waited) {
    std::lock_guard lock(mutex_);
    cameraWaited_ = waited;
}

void CapturePipeline::takeCameraAnnouncement() {
    std::lock_guard lock(mutex_);
    cameraAnnounced_ = false;
}

void CapturePipeline::dropSamples() {
    // Declared ahead of the lock and so destroyed after its release, which keeps the last unref
    // outside the mutex. The caps stay, but latestCameraFrame returns null without a buffer.
    GstSampleHandle preview;
    GstHandle<GstBuffer> camera;
    std::lock_guard lock(mutex_);
    std::swap(preview, latestSample_);
    std::swap(camera, cameraBuffer_);
}

void CapturePipeline::watchRecording(GstElement* bin) {
    std::lock_guard lock(mutex_);
    watchedRecording_ = GstElementHandle::ref(bin);
    recordingFinished_ = false;
}

bool CapturePipeline::waitRecordingFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an end that already came returns true at once.
    return condition_.wait_for(lock, timeout, [&] { return recordingFinished_; });
}

void CapturePipeline::onPosted(GstMessage* message) {
    std::lock_guard lock(mutex_);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        if (!firstError_)
            firstError_ = CaptureError::fromMessage(message);
    } else if (RecordingBranch::isFinishedBy(message, watchedRecording_.get())) {
        recordingFinished_ = true;
        condition_.notify_all();
    }
}

GstFlowReturn CapturePipeline::onNewSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<CapturePipeline*>(data);
    // Null comes at end of stream or once the sink is stopped; neither is a flow error.
    auto sample = GstSampleHandle::adopt(gst_app_sink_pull_sample(sink));
    if (!sample)
        return GST_FLOW_OK;
    std::lock_guard lock(self->mutex_);
    // One already past the gate when frames stopped being wanted would stay here and grow old.
    if (!self->framesWanted_)
        return GST_FLOW_OK;
    self->latestSample_ = std::move(sample);
    // One announcement at a time: a busy UI thread skips frames instead of queueing them.
    if (!self->deliveryPending_) {
        self->deliveryPending_ = true;
        QMetaObject::invokeMethod(self->context_, self->onFrame_, Qt::QueuedConnection);
    }
    return GST_FLOW_OK;
}

} // namespace pivora::platform
