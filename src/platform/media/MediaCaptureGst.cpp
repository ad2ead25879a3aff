/*
 * Runs a camera through its phases on the UI thread: opening, preview, grabs, recording and close.
 * Pipeline callbacks arrive there as bus messages and frame announcements, update flags such as
 * `failed_`, `frameSerial_` and `recordingFinished_`, and mostly emit `changed`, which wakes the
 * coroutines in waitFor to test their conditions again. Close() may run during any co_await, so
 * the code after one reads `phase_` again before it touches `pipeline_`. Preview pictures flow
 * from the pipeline to the attached widgets, while updateFramesWanted sends the wanted size the
 * other way.
 */
#include "platform/media/MediaCaptureGst.h"

#include "platform/Logging.h"
#include "platform/media/CameraFormats.h"
#include "platform/media/CaptureElement.h"
#include "platform/media/CapturePipeline.h"
#include "platform/media/RecordingBranch.h"
#include "platform/media/SampleImage.h"
#include "platform/runtime/ClockTimer.h"

#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <coroutine>
#include <qcorofuture.h>

namespace pivora::platform {

// Lets a pool thread raise Failed while the capture may be going away: the destructor clears
// `target` under the lock, so a call either runs against a live capture or not at all.
struct MediaCaptureGst::FailedRelay {
    std::mutex mutex;
    MediaCaptureGst* target = nullptr;
};

namespace {

// A source that CameraSource::open made, or the failure it threw.
struct OpenResult {
    // `error` is null unless open() threw. Carrying it as a value lets the UI thread look at the
    // phase first and rethrow afterwards.
    std::shared_ptr<CameraSource> source;
    std::exception_ptr error;
};

// Resumes the awaiting coroutine once, at the capture's next `changed` or at the wait's deadline.
// A queued signal is still delivered after its disconnect, so a second emission that was
// already on its way must find this spent, never a finished coroutine's frame.
class NextChange {
public:
    NextChange(MediaCaptureGst* capture, ClockTimer* deadline)
        : capture_(capture), deadline_(deadline) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        // Shared by both connections' lambdas, because a queued call can still hold it after the
        // coroutine has moved on and this awaiter is gone.
        auto state = std::make_shared<State>();
        state->waiting = waiting;
        auto resume = [state] {
            state->resume();
        };
        // Queued, so the coroutine never resumes inside the emit: Close() and onBusMessage run to
        // their end before a waiter sees what they changed.
        state->changed = QObject::connect(capture_, &MediaCaptureGst::changed, capture_, resume,
                                          Qt::QueuedConnection);
        // Queued as well: the coroutine may end, and take the deadline with it, once resumed.
        state->due = QObject::connect(deadline_, &ClockTimer::timeout, capture_, resume,
                                      Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    struct State {
        std::coroutine_handle<> waiting;
        QMetaObject::Connection changed;
        QMetaObject::Connection due;
        bool spent = false;
        void resume() {
            if (std::exchange(spent, true))
                return;
            // Both connections go before the resume, since the coroutine may run straight into its
            // next wait and connect a new State of its own.
            QObject::disconnect(changed);
            QObject::disconnect(due);
            waiting.resume();
        }
    };
    MediaCaptureGst* capture_;
    ClockTimer* deadline_;
};

// Takes the first format, in the device's order, that can be expressed as caps. With none it
// returns an empty one, which the caller detects by asking capsFor again.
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

// The relay is cleared before anything is torn down. Taking its lock waits for a `Failed` handler
// that is running, and tasks still queued on the pool then find null.
MediaCaptureGst::~MediaCaptureGst() {
    {
        std::lock_guard lock(relay_->mutex);
        relay_->target = nullptr;
    }
    Close();
}

// Lets Starting and Previewing pass as well as Opened; callers that need one particular phase test
// for it themselves.
void MediaCaptureGst::requireOpen() const {
    if (phase_ == Phase::Closed)
        throw MediaCaptureError("The camera has been closed.");
    if (phase_ == Phase::Idle || phase_ == Phase::Initializing || !pipeline_)
        throw MediaCaptureError("The camera has not been opened.");
}

// Never returns. A refused device gets its own exception type, so a caller can tell it from other
// failures.
void MediaCaptureGst::throwError(const CaptureError& error, const char* fallback) {
    const std::string text = error.message.isEmpty() ? fallback : error.message.toStdString();
    if (error.accessDenied)
        throw MediaAccessDeniedError(text);
    throw MediaCaptureError(text);
}

// Works from Idle alone. A failure puts the phase back to Idle, so opening can be tried again,
// whereas a close in the meantime is final.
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
    // Tested ahead of the probe's own error, so a closed capture is not put back to Idle. The
    // source just opened is let go with the locals.
    if (phase_ == Phase::Closed)
        throw MediaCaptureError("The camera was closed while it was being opened.");
    if (opened.error) {
        phase_ = Phase::Idle;
        std::rethrow_exception(opened.error);
    }
    source_ = opened.source;
    try {
        pipeline_ = std::make_unique<CapturePipeline>(
            *source_, this, [this](GstMessage* m) { onBusMessage(m); }, [this] { deliverFrame(); },
            [this] { announceCameraFrame(); });
        previewFormat_ = firstUsable(source_->formats(MediaStreamType::VideoPreview));
        // When no listed format has caps, 640x480 at 30 frames per second in YUY2 is tried, and
        // the READY step below shows whether the camera takes it.
        if (!CameraFormats::capsFor(previewFormat_))
            previewFormat_ = {
                MediaEncodingProperties::Kind::Video, 640, 480, 30, 1, QStringLiteral("YUY2")};
        recordFormat_ = previewFormat_;
        photoFormat_ = previewFormat_;
        photoFormat_.kind = MediaEncodingProperties::Kind::Image;
        photoFormat_.FrameRateNumerator = photoFormat_.FrameRateDenominator = 0;
        pipeline_->installVideoSource(*source_, previewFormat_);
        // READY opens the devices, so a refused camera shows here and not at the first frame.
        if (auto error = pipeline_->setState(GST_STATE_READY))
            throwError(*error, "The camera could not be opened.");
    } catch (...) {
        // The pipeline goes before the source that made its elements, the same order as in
        // Close().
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

// Tests `done` before the first suspension, so a condition that already holds returns true without
// waiting. An unrelated `changed` merely causes another test. False means the time ran out, even
// if `done` has just become true.
QCoro::Task<bool> MediaCaptureGst::waitFor(std::function<bool()> done,
                                           std::chrono::milliseconds timeout) {
    // On the app's timer clock, so that a test can move a wait to its end; precise, so that it
    // never ends before its time.
    ClockTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.setInterval(timeout);
    bool expired = false;
    // A direct connection: the flag is set inside the timeout itself, before the queued resume
    // lets the loop look at it.
    connect(&deadline, &ClockTimer::timeout, &deadline, [&expired] { expired = true; });
    deadline.start();
    // The bound first: what came in the same turn as it came too late, so that a wait's outcome
    // does not hang on which of the two this thread saw first.
    while (!expired) {
        if (done())
            co_return true;
        co_await NextChange(this, &deadline);
    }
    co_return false;
}

// Needs a pipeline with its video source installed. In phase Starting, updateFramesWanted switches
// the camera announcements on, and the first one proves that the camera works. The preview counts
// as running from that frame, whether or not a widget shows it.
QCoro::Task<> MediaCaptureGst::runPreview() {
    phase_ = Phase::Starting;
    pendingError_.reset();
    pipeline_->dropSamples();
    updateFramesWanted();
    // Read before PLAYING, so that the first frame cannot be missed: with 7 here, its announcement
    // makes 8 and ends the wait.
    const quint64 serial = frameSerial_;
    // Goes back to READY, which stops the stream but keeps the devices open, and then always
    // throws. The phase changes before updateFramesWanted, which would otherwise still ask for
    // frames.
    auto fail = [this](const CaptureError& error, const char* fallback) {
        pipeline_->setState(GST_STATE_READY);
        phase_ = Phase::Opened;
        updateFramesWanted();
        throwError(error, fallback);
    };
    if (auto error = pipeline_->setState(GST_STATE_PLAYING))
        fail(*error, "The preview could not be started.");
    std::function<bool()> started = [this, serial] {
        return phase_ == Phase::Closed || pendingError_ || frameSerial_ != serial;
    };
    const bool arrived = co_await waitFor(started, kStartTimeout);
    // Has to come before the other outcomes: Close() has reset `pipeline_`, which `fail` uses.
    if (phase_ == Phase::Closed)
        throw MediaCaptureError("The camera was closed while its preview was starting.");
    if (pendingError_)
        fail(*pendingError_, "The preview could not be started.");
    if (!arrived)
        fail(CaptureError{}, "The camera sent no picture.");
    phase_ = Phase::Previewing;
    updateFramesWanted();
}

// Does nothing when a healthy preview runs. One that has failed counts as busy until
// StopPreviewAsync or a change of the preview format clears `failed_`.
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
    // The recording ends while the pipeline still plays, since its last data must flow through to
    // the file. The wait may see a close, hence the second look at the phase.
    if (recording_)
        co_await finishRecording();
    if (phase_ == Phase::Closed)
        co_return;
    pipeline_->setState(GST_STATE_READY);
    pipeline_->dropSamples();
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

// Photo and record formats are merely stored, so they may change during a recording. A new preview
// format replaces the camera's source element, restarts a running preview and clears an earlier
// failure.
QCoro::Task<> MediaCaptureGst::SetMediaStreamPropertiesAsync(MediaStreamType type,
                                                             MediaEncodingProperties properties) {
    requireOpen();
    const auto offered = source_->formats(type);
    // A photo format matches by size alone: 1280x720 is accepted whatever subtype the caller
    // names, as long as the camera lists that size for photos.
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
        pipeline_->setState(GST_STATE_READY);
    phase_ = Phase::Opened;
    failed_ = false;
    // Grabbed frames still refer to the old source's buffers, so they are let go before that
    // source is replaced.
    letGoOfHeldFrames();
    pipeline_->installVideoSource(*source_, properties);
    previewFormat_ = properties;
    photoFormat_.Width = properties.Width;
    photoFormat_.Height = properties.Height;
    if (wasPreviewing)
        co_await runPreview();
}

// Returns the frame already kept when there is one, and otherwise waits for the next. The frame is
// handed out unconverted and remembered in `heldFrames_`, so that a close or a format change can
// take the camera's buffer back.
QCoro::Task<VideoFrame> MediaCaptureGst::GetPreviewFrameAsync(VideoFrame frame) {
    if (phase_ != Phase::Previewing || failed_)
        throw MediaCaptureError("The preview is not running.");
    if (frame.PixelWidth() <= 0 || frame.PixelHeight() <= 0 ||
        frame.pixelFormat() == BitmapPixelFormat::Unknown)
        throw MediaCaptureError("A frame needs a size and a pixel format.");
    GstSampleHandle sample = pipeline_->latestCameraFrame();
    if (!sample) {
        // A count and not a flag: when two grabs wait and one ends, 2 becomes 1 and the
        // announcements go on for the other.
        ++grabsWaiting_;
        updateFramesWanted();
        const quint64 serial = frameSerial_;
        std::function<bool()> fresh = [this, serial] {
            return phase_ != Phase::Previewing || failed_ || frameSerial_ != serial;
        };
        const bool arrived = co_await waitFor(fresh, kStartTimeout);
        --grabsWaiting_;
        // Tested before `pipeline_` is used, which is null after a close; updateFramesWanted copes
        // with that.
        if (phase_ != Phase::Previewing || failed_) {
            updateFramesWanted();
            throw MediaCaptureError("The preview is not running.");
        }
        sample = pipeline_->latestCameraFrame();
        updateFramesWanted();
        if (!arrived || !sample)
            throw MediaCaptureError("The camera sent no picture.");
    }
    VideoFrame held = VideoFrame::holding(frame, std::move(sample));
    // Entries whose frames are gone are removed on each grab, so the list does not grow with the
    // number of grabs made.
    std::erase_if(heldFrames_, [](const auto& picture) { return picture.expired(); });
    heldFrames_.push_back(held.watch());
    co_return held;
}

void MediaCaptureGst::letGoOfHeldFrames() {
    for (const auto& picture : heldFrames_)
        VideoFrame::letGo(picture);
    heldFrames_.clear();
}

// A recording that is still finishing is waited for; one that runs normally makes the call fail.
// The phase is tested again after that wait because the preview may have stopped meanwhile.
QCoro::Task<> MediaCaptureGst::StartRecordToFileAsync(StorageFile file) {
    requireOpen();
    if (phase_ != Phase::Previewing || failed_)
        throw MediaCaptureError("The preview is not running.");
    if (recording_ && !recording_->finishing())
        throw MediaCaptureError("A recording is already running.");
    if (recording_)
        co_await finishRecording();
    if (phase_ != Phase::Previewing || failed_)
        throw MediaCaptureError("The preview is not running.");

    // The tee delivers the preview's format, so rate and size are taken from it. A denominator of
    // 0 counts as 1, and the division rounds down: 30000/1001 gives 29.
    const quint32 den = std::max<quint32>(1, previewFormat_.FrameRateDenominator);
    const int fps = std::max(1, int(previewFormat_.FrameRateNumerator / den));
    // About 0.1 bit per pixel: the quality a webcam recording usually gets.
    const qint64 kbps = qint64(previewFormat_.Width) * previewFormat_.Height * fps / 10000;
    // 640x480 at 30 gives 9216000 / 10000 = 921 kbit/s. 320x240 at 15 gives 115 and is raised to
    // 500; 3840x2160 at 60 gives 49766 and is cut to 25000.
    auto branch = std::make_unique<RecordingBranch>(file, int(std::clamp<qint64>(kbps, 500, 25000)),
                                                    fps, pipeline_->audioTee() != nullptr);
    // Flags and watch are set before the branch is attached, because its messages may come as soon
    // as data reaches it.
    recordingStarted_ = false;
    recordingFinished_ = false;
    pipeline_->watchRecording(branch->bin());
    try {
        branch->attach(pipeline_->element(), pipeline_->videoTee(), pipeline_->audioTee());
    } catch (...) {
        branch->detach();
        pipeline_->watchRecording(nullptr);
        throw;
    }
    recording_ = std::move(branch);
    // Serves as an identity to compare with. It may dangle after a close, so it is never
    // dereferenced.
    RecordingBranch* branchSeen = recording_.get();
    qCInfo(lcPlatform) << "recording to" << file.Path();

    // Begun means a picture is in the file, so a stop right after this cannot leave it empty.
    std::function<bool()> begun = [this, branchSeen] {
        return phase_ == Phase::Closed || failed_ || recording_.get() != branchSeen ||
               recording_->finishing() || recordingStarted_;
    };
    co_await waitFor(begun, kStartTimeout);
    // A branch that has received a picture but not yet encoded it gets more time, up to
    // kFirstEncodeTimeout in all. One that received nothing gets no extension.
    if (!begun() && recording_->fed())
        co_await waitFor(begun, kFirstEncodeTimeout - kStartTimeout);
    // A recording ended before its start returned was never the caller's: the start fails, and
    // what ended it finishes the file.
    if (phase_ == Phase::Closed)
        throw MediaCaptureError("The camera was closed while the recording was starting.");
    if (failed_)
        throw MediaCaptureError("The camera failed while the recording was starting.");
    if (recording_.get() != branchSeen || recording_->finishing())
        throw MediaCaptureError("The recording was ended while it was starting.");
    if (recordingStarted_)
        co_return;
    recording_->finish(RecordingBranch::Cut::Now);
    // An error while finishing is only logged, so the caller gets the reason the start failed.
    try {
        co_await finishRecording();
    } catch (const std::exception& e) {
        qCWarning(lcPlatform) << "recording that did not begin:" << e.what();
    }
    throw MediaCaptureError("The camera sent no picture to record.");
}

// Several callers may wait here at once, say a stop of the recording and a stop of the preview.
// The first to resume drops the recording; the others find another pointer, or null, and return
// without touching it.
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
    // Dropped after a timeout too, so a stuck recording does not block the next one.
    dropRecording();
    if (!finished)
        throw MediaCaptureError("The recording did not finish in time.");
}

// For Close(), which cannot await. Bus messages do not reach onBusMessage while this thread
// blocks, so it waits on the pipeline's own flag, for at most kFinishTimeout.
void MediaCaptureGst::finishRecordingBlocking() {
    if (!recording_)
        return;
    recording_->finish();
    if (!pipeline_->waitRecordingFinished(kFinishTimeout))
        qCWarning(lcPlatform) << "recording did not finish in time:" << recording_->path();
    dropRecording();
}

void MediaCaptureGst::dropRecording() {
    // Ends the pipeline's watch first, which also gives up its reference to the branch's bin.
    pipeline_->watchRecording(nullptr);
    recording_.reset();
}

QCoro::Task<> MediaCaptureGst::StopRecordAsync() {
    requireOpen();
    if (!recording_)
        throw MediaCaptureError("No recording is running.");
    co_await finishRecording();
}

// The phase is set first, so whatever runs from here on sees a closed capture. The recording is
// finished while the pipeline still plays, then the held frames go, then the pipeline and the
// source.
void MediaCaptureGst::Close() {
    if (phase_ == Phase::Closed)
        return;
    const bool wasIdle = phase_ == Phase::Idle || phase_ == Phase::Initializing;
    phase_ = Phase::Closed;
    if (!wasIdle && pipeline_)
        finishRecordingBlocking();
    letGoOfHeldFrames();
    pipeline_.reset();
    source_.reset();
    latestFrame_ = QImage();
    for (const auto& element : std::as_const(elements_))
        if (element)
            element->showFrame(QImage());
    // Wakes the waiting coroutines, which find the phase Closed and end.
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
    // A widget attached during a preview shows the last picture at once instead of staying blank
    // until the next.
    if (!latestFrame_.isNull())
        element->showFrame(latestFrame_);
    updateFramesWanted();
}

void MediaCaptureGst::detachPreview(CaptureElement* element) {
    elements_.removeAll(element);
    elements_.removeAll(nullptr);
    updateFramesWanted();
}

void MediaCaptureGst::previewAreaChanged(CaptureElement* element) {
    if (elements_.contains(element))
        updateFramesWanted();
}

// Has to run after each change of phase, widgets or waiting grabs that affects who needs frames.
// The pipeline scales to the largest picture: widgets drawing 640x360 and 320x180 get frames of
// 640x360, and the smaller one scales them itself.
void MediaCaptureGst::updateFramesWanted() {
    if (!pipeline_)
        return;
    // Destroyed widgets leave null entries; with these removed, the loop below can use each
    // element unchecked.
    elements_.removeAll(nullptr);
    // Starts out invalid, which counts as empty, so with no visible widget the preview branch is
    // told to drop its frames.
    QSize largest;
    const QSize camera(int(previewFormat_.Width), int(previewFormat_.Height));
    if (!camera.isEmpty() && (phase_ == Phase::Starting || phase_ == Phase::Previewing))
        for (const auto& element : std::as_const(elements_)) {
            const QSize drawn = element->pictureSize(camera);
            if (qint64(drawn.width()) * drawn.height() > qint64(largest.width()) * largest.height())
                largest = drawn;
        }
    // What is kept would only grow old: the next one to want a frame waits for a new one.
    pipeline_->setPreviewSize(largest);
    if (largest.isEmpty())
        latestFrame_ = QImage();
    pipeline_->setCameraFrameWaited(phase_ == Phase::Starting || grabsWaiting_ > 0);
}

void MediaCaptureGst::onBusMessage(GstMessage* message) {
    // A message queued before the close may still arrive after it.
    if (phase_ == Phase::Closed || !pipeline_)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        // A branch taken out of the pipeline may still report; that is no failure of the camera.
        if (!gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(pipeline_->element())))
            return;
        const CaptureError error = CaptureError::fromMessage(message);
        qCInfo(lcPlatform) << "capture error from" << error.source << ":" << error.message
                           << error.debug;
        // In a running preview the first error marks the failure, cuts the recording and raises
        // `Failed` once; `failed_` holds back those that follow. In other phases the first error
        // is kept for runPreview to throw.
        if (phase_ == Phase::Previewing) {
            if (!failed_) {
                failed_ = true;
                if (recording_)
                    recording_->finish(RecordingBranch::Cut::Now);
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
                recording_->finish(RecordingBranch::Cut::Now);
            CaptureError error;
            error.message = QStringLiteral("The camera stopped sending pictures.");
            raiseFailed(error);
        }
        break;
    case GST_MESSAGE_ELEMENT:
        if (recording_ && RecordingBranch::isStartedBy(message, recording_->bin())) {
            recordingStarted_ = true;
            Q_EMIT changed();
        } else if (recording_ && RecordingBranch::isFinishedBy(message, recording_->bin())) {
            // The UI thread's counterpart of the flag in CapturePipeline; this one ends the wait
            // in finishRecording.
            recordingFinished_ = true;
            Q_EMIT changed();
        }
        break;
    case GST_MESSAGE_LATENCY:
        // Attaching a recording branch can change the pipeline's latency, which is then worked out
        // anew for all its elements.
        gst_bin_recalculate_latency(GST_BIN(pipeline_->element()));
        break;
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_warning(message, &error, &debug);
        qCDebug(lcPlatform) << "capture warning:" << (error ? error->message : "") << debug;
        // The parse call hands both the error and the debug text to its caller, who frees them.
        g_clear_error(&error);
        g_free(debug);
        break;
    }
    default:
        break;
    }
}

// The task holds the relay by shared pointer and the arguments by copy, so it may run after this
// object is gone.
void MediaCaptureGst::raiseFailed(const CaptureError& error) {
    MediaCaptureFailedEventArgs args;
    args.Message = error.message;
    args.Code = error.code;
    // The owner's handler expects a platform thread, as a device failure would bring it.
    QThreadPool::globalInstance()->start([relay = relay_, args] {
        // Held while the handlers run, so the destructor waits for them. A handler must therefore
        // neither destroy the capture nor wait for the UI thread.
        std::lock_guard lock(relay->mutex);
        if (relay->target)
            Q_EMIT relay->target->Failed(*relay->target, args);
    });
}

void MediaCaptureGst::deliverFrame() {
    if (!pipeline_ || phase_ == Phase::Closed)
        return;
    // Taken first, which lets the next frame be announced. It is null when the frames were dropped
    // between the announcement and this call.
    const GstSampleHandle sample = pipeline_->takeForDelivery();
    if (!sample)
        return;
    latestFrame_ = imageFromSample(sample.get());
    for (const auto& element : std::as_const(elements_))
        if (element)
            element->showFrame(latestFrame_);
}

void MediaCaptureGst::announceCameraFrame() {
    if (!pipeline_ || phase_ == Phase::Closed)
        return;
    pipeline_->takeCameraAnnouncement();
    // A running number and not a flag, so several waiters can each compare it with the value they
    // started from.
    ++frameSerial_;
    Q_EMIT changed();
}

} // namespace pivora::platform
