#include "platform/media/MediaCaptureGst.h"

#include "platform/Logging.h"
#include "platform/media/BusObserver.h"
#include "platform/media/CameraFormats.h"
#include "platform/media/CaptureElement.h"
#include "platform/media/RecordingBranch.h"
#include "platform/media/SampleImage.h"

#include <QDeadlineTimer>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <gst/app/gstappsink.h>
#include <qcorofuture.h>
#include <qcorosignal.h>

namespace pivora::platform {

// Lets a pool thread raise Failed while the capture may be going away: the destructor clears
// `target` under the lock, so a call either runs against a live capture or not at all.
struct MediaCaptureGst::FailedRelay {
    std::mutex mutex;
    MediaCaptureGst* target = nullptr;
};

namespace {

GstElement* make(const char* factory, const char* name = nullptr) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        throw MediaCaptureError(std::string("The GStreamer element \"") + factory +
                                "\" is not installed.");
    return element;
}

// A source that CameraSource::open made, or the failure it threw.
struct OpenResult {
    std::shared_ptr<CameraSource> source;
    std::exception_ptr error;
};

MediaEncodingProperties firstUsable(const std::vector<MediaEncodingProperties>& list) {
    for (const auto& format : list)
        if (CameraFormats::capsFor(format))
            return format;
    return {};
}

} // namespace

MediaCaptureGst::MediaCaptureGst(QObject* parent)
    : MediaCapture(parent), relay_(std::make_shared<FailedRelay>()) {
    relay_->target = this;
}

MediaCaptureGst::~MediaCaptureGst() {
    {
        std::lock_guard lock(relay_->mutex);
        relay_->target = nullptr;
    }
    Close();
}

void MediaCaptureGst::requireOpen() const {
    if (phase_ == Phase::Closed)
        throw MediaCaptureError("The camera has been closed.");
    if (phase_ == Phase::Idle || phase_ == Phase::Initializing || !pipeline_)
        throw MediaCaptureError("The camera has not been opened.");
}

void MediaCaptureGst::throwError(const CaptureError& error, const char* fallback) {
    const std::string text = error.message.isEmpty() ? fallback : error.message.toStdString();
    if (error.accessDenied)
        throw MediaAccessDeniedError(text);
    throw MediaCaptureError(text);
}

QCoro::Task<> MediaCaptureGst::InitializeAsync() {
    if (phase_ != Phase::Idle)
        throw MediaCaptureError(phase_ == Phase::Closed ? "The camera has been closed."
                                                        : "The camera is already open.");
    phase_ = Phase::Initializing;
    // Probing devices may block for a while; the UI keeps running meanwhile.
    // Built outside the co_await: GCC 12 destroys a lambda temporary inside one twice.
    QFuture<OpenResult> opening = QtConcurrent::run([] {
        OpenResult result;
        try {
            result.source = CameraSource::open();
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    const OpenResult opened = co_await opening;
    if (phase_ == Phase::Closed)
        throw MediaCaptureError("The camera was closed while it was being opened.");
    if (opened.error) {
        phase_ = Phase::Idle;
        std::rethrow_exception(opened.error);
    }
    source_ = opened.source;
    try {
        buildPipeline();
        previewFormat_ = firstUsable(source_->formats(MediaStreamType::VideoPreview));
        if (!CameraFormats::capsFor(previewFormat_))
            previewFormat_ = {
                MediaEncodingProperties::Kind::Video, 640, 480, 30, 1, QStringLiteral("YUY2")};
        recordFormat_ = previewFormat_;
        photoFormat_ = previewFormat_;
        photoFormat_.kind = MediaEncodingProperties::Kind::Image;
        photoFormat_.FrameRateNumerator = photoFormat_.FrameRateDenominator = 0;
        installVideoSource(previewFormat_);
        // READY opens the devices, so a refused camera shows here and not at the first frame.
        {
            std::lock_guard lock(syncMutex_);
            syncError_.reset();
        }
        if (gst_element_set_state(pipeline_.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            std::optional<CaptureError> error;
            {
                std::lock_guard lock(syncMutex_);
                error = syncError_;
            }
            throwError(error.value_or(CaptureError{}), "The camera could not be opened.");
        }
    } catch (...) {
        stopPipeline();
        bus_.reset();
        pipeline_.reset();
        source_.reset();
        phase_ = Phase::Idle;
        throw;
    }
    phase_ = Phase::Opened;
    qCInfo(lcPlatform) << "camera open:" << source_->videoDeviceId() << "microphone"
                       << source_->audioDeviceId() << "format"
                       << CameraFormats::toText(previewFormat_);
}

void MediaCaptureGst::buildPipeline() {
    pipeline_ = GstElementHandle::ref(gst_pipeline_new("capture"));
    auto bus = GstBusHandle::adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
    bus_ = std::make_unique<BusObserver>(
        bus.get(), [this](GstMessage* m) { onBusMessage(m); },
        [this](GstMessage* m) { onBusPosted(m); });

    GstBin* bin = GST_BIN(pipeline_.get());
    videoTee_ = GstElementHandle::ref(make("tee", "videotee"));
    g_object_set(videoTee_.get(), "allow-not-linked", TRUE, nullptr);
    // The preview drops frames rather than hold up the tee, so a slow UI never stalls a recording.
    GstElement* queue = make("queue", "previewqueue");
    g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", 2u, "max-size-bytes", 0u,
                 "max-size-time", guint64(0), nullptr);
    GstElement* convert = make("videoconvert", "previewconvert");
    GstElement* filter = make("capsfilter", "previewformat");
    auto caps = GstCapsHandle::adopt(gst_caps_from_string("video/x-raw,format=BGRx"));
    g_object_set(filter, "caps", caps.get(), nullptr);
    previewSink_ = GstElementHandle::ref(make("appsink", "preview"));
    g_object_set(previewSink_.get(), "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "async", FALSE,
                 nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &MediaCaptureGst::onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(previewSink_.get()), &callbacks, this, nullptr);
    gst_bin_add_many(bin, videoTee_.get(), queue, convert, filter, previewSink_.get(), nullptr);
    if (!gst_element_link_many(videoTee_.get(), queue, convert, filter, previewSink_.get(),
                               nullptr))
        throw MediaCaptureError("The preview could not be linked.");

    if (auto audio = source_->makeAudioSource()) {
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

void MediaCaptureGst::installVideoSource(const MediaEncodingProperties& format) {
    GstBin* bin = GST_BIN(pipeline_.get());
    if (videoSource_) {
        gst_element_set_state(videoSource_.get(), GST_STATE_NULL);
        gst_bin_remove(bin, videoSource_.get());
        videoSource_.reset();
    }
    auto source = source_->makeVideoSource(format);
    if (!source)
        throw MediaCaptureError("The camera cannot deliver " +
                                CameraFormats::toText(format).toStdString() + ".");
    gst_bin_add(bin, source.get());
    if (!gst_element_link(source.get(), videoTee_.get()))
        throw MediaCaptureError("The camera could not be linked to the preview.");
    videoSource_ = source;
    gst_element_sync_state_with_parent(videoSource_.get());
}

void MediaCaptureGst::stopPipeline() {
    if (!pipeline_)
        return;
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    std::lock_guard lock(syncMutex_);
    latestSample_.reset();
}

QCoro::Task<bool> MediaCaptureGst::waitFor(std::function<bool()> done,
                                           std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            co_return false;
        co_await qCoro(this, &MediaCaptureGst::changed,
                       std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    }
    co_return true;
}

QCoro::Task<> MediaCaptureGst::runPreview() {
    phase_ = Phase::Starting;
    pendingError_.reset();
    {
        std::lock_guard lock(syncMutex_);
        syncError_.reset();
        latestSample_.reset();
    }
    const quint64 serial = frameSerial_;
    auto fail = [this](const CaptureError& error, const char* fallback) {
        gst_element_set_state(pipeline_.get(), GST_STATE_READY);
        phase_ = Phase::Opened;
        throwError(error, fallback);
    };
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::optional<CaptureError> error;
        {
            std::lock_guard lock(syncMutex_);
            error = syncError_;
        }
        fail(error.value_or(CaptureError{}), "The preview could not be started.");
    }
    std::function<bool()> started = [this, serial] {
        return phase_ == Phase::Closed || pendingError_ || frameSerial_ != serial;
    };
    const bool arrived = co_await waitFor(started, kStartTimeout);
    if (phase_ == Phase::Closed)
        throw MediaCaptureError("The camera was closed while its preview was starting.");
    if (pendingError_)
        fail(*pendingError_, "The preview could not be started.");
    if (!arrived)
        fail(CaptureError{}, "The camera sent no picture.");
    phase_ = Phase::Previewing;
}

QCoro::Task<> MediaCaptureGst::StartPreviewAsync() {
    requireOpen();
    if (phase_ == Phase::Previewing && !failed_)
        co_return;
    if (phase_ != Phase::Opened)
        throw MediaCaptureError("The camera is busy.");
    co_await runPreview();
}

QCoro::Task<> MediaCaptureGst::StopPreviewAsync() {
    requireOpen();
    if (phase_ != Phase::Previewing)
        co_return;
    if (recording_)
        co_await finishRecording();
    if (phase_ == Phase::Closed)
        co_return;
    gst_element_set_state(pipeline_.get(), GST_STATE_READY);
    {
        std::lock_guard lock(syncMutex_);
        latestSample_.reset();
    }
    failed_ = false;
    phase_ = Phase::Opened;
}

std::vector<MediaEncodingProperties>
MediaCaptureGst::GetAvailableMediaStreamProperties(MediaStreamType type) const {
    return source_ ? source_->formats(type) : std::vector<MediaEncodingProperties>{};
}

MediaEncodingProperties MediaCaptureGst::GetMediaStreamProperties(MediaStreamType type) const {
    switch (type) {
    case MediaStreamType::VideoPreview:
        return previewFormat_;
    case MediaStreamType::VideoRecord:
        return recordFormat_;
    case MediaStreamType::Photo:
        return photoFormat_;
    }
    return {};
}

QCoro::Task<> MediaCaptureGst::SetMediaStreamPropertiesAsync(MediaStreamType type,
                                                             MediaEncodingProperties properties) {
    requireOpen();
    const auto offered = source_->formats(type);
    const bool isOffered = std::any_of(offered.begin(), offered.end(), [&](const auto& f) {
        return CameraFormats::sameFormat(f, properties) ||
               (type == MediaStreamType::Photo && f.Width == properties.Width &&
                f.Height == properties.Height);
    });
    if (!isOffered)
        throw MediaCaptureError("The camera does not offer " +
                                CameraFormats::toText(properties).toStdString() + ".");
    if (type == MediaStreamType::Photo) {
        photoFormat_ = properties;
        co_return;
    }
    if (type == MediaStreamType::VideoRecord) {
        recordFormat_ = properties;
        co_return;
    }
    if (!CameraFormats::capsFor(properties))
        throw MediaCaptureError("The camera cannot deliver " +
                                CameraFormats::toText(properties).toStdString() + ".");
    if (recording_)
        throw MediaCaptureError("The format cannot change while a recording runs.");
    if (phase_ != Phase::Opened && phase_ != Phase::Previewing)
        throw MediaCaptureError("The camera is busy.");
    const bool wasPreviewing = phase_ == Phase::Previewing;
    if (wasPreviewing)
        gst_element_set_state(pipeline_.get(), GST_STATE_READY);
    phase_ = Phase::Opened;
    failed_ = false;
    installVideoSource(properties);
    previewFormat_ = properties;
    photoFormat_.Width = properties.Width;
    photoFormat_.Height = properties.Height;
    if (wasPreviewing)
        co_await runPreview();
}

QCoro::Task<SoftwareBitmap> MediaCaptureGst::GetPreviewFrameAsync(BitmapPixelFormat format,
                                                                  int width, int height) {
    if (phase_ != Phase::Previewing || failed_)
        throw MediaCaptureError("The preview is not running.");
    if (width <= 0 || height <= 0 || format == BitmapPixelFormat::Unknown)
        throw MediaCaptureError("A frame needs a size and a pixel format.");
    GstSampleHandle sample;
    {
        std::lock_guard lock(syncMutex_);
        sample = latestSample_;
    }
    QImage image = imageFromSample(sample.get());
    if (image.isNull())
        throw MediaCaptureError("The preview has no frame yet.");
    QFuture<SoftwareBitmap> converting = QtConcurrent::run([image, format, width, height] {
        const QImage sized =
            image.size() == QSize(width, height)
                ? image
                : image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return SoftwareBitmap::fromImage(sized, format);
    });
    co_return co_await converting;
}

QCoro::Task<> MediaCaptureGst::StartRecordToFileAsync(QString path) {
    requireOpen();
    if (phase_ != Phase::Previewing || failed_)
        throw MediaCaptureError("The preview is not running.");
    if (recording_ && !recording_->finishing())
        throw MediaCaptureError("A recording is already running.");
    if (recording_)
        co_await finishRecording();
    if (phase_ != Phase::Previewing || failed_)
        throw MediaCaptureError("The preview is not running.");

    const quint32 den = std::max<quint32>(1, previewFormat_.FrameRateDenominator);
    const int fps = std::max(1, int(previewFormat_.FrameRateNumerator / den));
    // About 0.1 bit per pixel: the quality a webcam recording usually gets.
    const qint64 kbps = qint64(previewFormat_.Width) * previewFormat_.Height * fps / 10000;
    auto branch = std::make_unique<RecordingBranch>(path, int(std::clamp<qint64>(kbps, 500, 25000)),
                                                    fps, bool(audioTee_));
    recordingFinished_ = false;
    {
        std::lock_guard lock(syncMutex_);
        syncRecordingFinished_ = false;
        syncRecordingBin_ = GstElementHandle::ref(branch->bin());
    }
    try {
        branch->attach(pipeline_.get(), videoTee_.get(), audioTee_.get());
    } catch (...) {
        branch->detach();
        std::lock_guard lock(syncMutex_);
        syncRecordingBin_.reset();
        throw;
    }
    recording_ = std::move(branch);
    qCInfo(lcPlatform) << "recording to" << path;
}

QCoro::Task<> MediaCaptureGst::finishRecording() {
    if (!recording_)
        co_return;
    RecordingBranch* branch = recording_.get();
    branch->finish();
    std::function<bool()> done = [this, branch] {
        return phase_ == Phase::Closed || recordingFinished_ || recording_.get() != branch;
    };
    const bool finished = co_await waitFor(done, kFinishTimeout);
    if (recording_.get() != branch)
        co_return; // closed meanwhile, which finished it
    dropRecording();
    if (!finished)
        throw MediaCaptureError("The recording did not finish in time.");
}

void MediaCaptureGst::finishRecordingBlocking() {
    if (!recording_)
        return;
    recording_->finish();
    std::unique_lock lock(syncMutex_);
    if (!syncCondition_.wait_for(lock, kFinishTimeout, [&] { return syncRecordingFinished_; }))
        qCWarning(lcPlatform) << "recording did not finish in time:" << recording_->path();
    lock.unlock();
    dropRecording();
}

void MediaCaptureGst::dropRecording() {
    {
        std::lock_guard lock(syncMutex_);
        syncRecordingBin_.reset();
    }
    recording_.reset();
}

QCoro::Task<> MediaCaptureGst::StopRecordAsync() {
    requireOpen();
    if (!recording_)
        throw MediaCaptureError("No recording is running.");
    co_await finishRecording();
}

void MediaCaptureGst::Close() {
    if (phase_ == Phase::Closed)
        return;
    const bool wasIdle = phase_ == Phase::Idle || phase_ == Phase::Initializing;
    phase_ = Phase::Closed;
    if (!wasIdle) {
        finishRecordingBlocking();
        stopPipeline();
    }
    bus_.reset();
    videoSource_.reset();
    videoTee_.reset();
    audioTee_.reset();
    previewSink_.reset();
    pipeline_.reset();
    source_.reset();
    latestFrame_ = QImage();
    for (const auto& element : std::as_const(elements_))
        if (element)
            element->showFrame(QImage());
    Q_EMIT changed();
}

QString MediaCaptureGst::AudioDeviceId() const {
    return source_ ? source_->audioDeviceId() : QString();
}

QString MediaCaptureGst::VideoDeviceId() const {
    return source_ ? source_->videoDeviceId() : QString();
}

void MediaCaptureGst::attachPreview(CaptureElement* element) {
    if (!element || elements_.contains(element))
        return;
    elements_.append(element);
    if (!latestFrame_.isNull())
        element->showFrame(latestFrame_);
}

void MediaCaptureGst::detachPreview(CaptureElement* element) {
    elements_.removeAll(element);
    elements_.removeAll(nullptr);
}

void MediaCaptureGst::onBusPosted(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        std::lock_guard lock(syncMutex_);
        if (!syncError_)
            syncError_ = CaptureError::fromMessage(message);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
        std::lock_guard lock(syncMutex_);
        if (RecordingBranch::isFinishedBy(message, syncRecordingBin_.get())) {
            syncRecordingFinished_ = true;
            syncCondition_.notify_all();
        }
    }
}

void MediaCaptureGst::onBusMessage(GstMessage* message) {
    if (phase_ == Phase::Closed || !pipeline_)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        // A branch taken out of the pipeline may still report; that is no failure of the camera.
        if (!gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(pipeline_.get())))
            return;
        const CaptureError error = CaptureError::fromMessage(message);
        qCInfo(lcPlatform) << "capture error from" << error.source << ":" << error.message
                           << error.debug;
        if (phase_ == Phase::Previewing) {
            if (!failed_) {
                failed_ = true;
                if (recording_)
                    recording_->finish();
                raiseFailed(error);
            }
        } else if (!pendingError_) {
            pendingError_ = error;
        }
        Q_EMIT changed();
        break;
    }
    case GST_MESSAGE_EOS:
        // Live sources end only when the camera went away.
        if (phase_ == Phase::Previewing && !failed_) {
            failed_ = true;
            if (recording_)
                recording_->finish();
            CaptureError error;
            error.message = QStringLiteral("The camera stopped sending pictures.");
            raiseFailed(error);
        }
        break;
    case GST_MESSAGE_ELEMENT:
        if (recording_ && RecordingBranch::isFinishedBy(message, recording_->bin())) {
            recordingFinished_ = true;
            Q_EMIT changed();
        }
        break;
    case GST_MESSAGE_LATENCY:
        gst_bin_recalculate_latency(GST_BIN(pipeline_.get()));
        break;
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_warning(message, &error, &debug);
        qCDebug(lcPlatform) << "capture warning:" << (error ? error->message : "") << debug;
        g_clear_error(&error);
        g_free(debug);
        break;
    }
    default:
        break;
    }
}

void MediaCaptureGst::raiseFailed(const CaptureError& error) {
    MediaCaptureFailedEventArgs args;
    args.Message = error.message;
    args.Code = error.code;
    // The owner's handler expects a platform thread, as a device failure would bring it.
    QThreadPool::globalInstance()->start([relay = relay_, args] {
        std::lock_guard lock(relay->mutex);
        if (relay->target && relay->target->Failed)
            relay->target->Failed(*relay->target, args);
    });
}

GstFlowReturn MediaCaptureGst::onNewSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<MediaCaptureGst*>(data);
    auto sample = GstSampleHandle::adopt(gst_app_sink_pull_sample(sink));
    if (!sample)
        return GST_FLOW_OK;
    std::lock_guard lock(self->syncMutex_);
    self->latestSample_ = std::move(sample);
    if (!self->deliveryPending_) {
        self->deliveryPending_ = true;
        QMetaObject::invokeMethod(self, &MediaCaptureGst::deliverFrame, Qt::QueuedConnection);
    }
    return GST_FLOW_OK;
}

void MediaCaptureGst::deliverFrame() {
    GstSampleHandle sample;
    {
        std::lock_guard lock(syncMutex_);
        deliveryPending_ = false;
        sample = latestSample_;
    }
    if (!sample || phase_ == Phase::Closed)
        return;
    latestFrame_ = imageFromSample(sample.get());
    ++frameSerial_;
    for (const auto& element : std::as_const(elements_))
        if (element)
            element->showFrame(latestFrame_);
    Q_EMIT changed();
}

} // namespace pivora::platform
