#include "camera/MediaCapturePreviewer.h"

#include "camera/CameraPageNotifier.h"
#include "imaging/PreviewImageData.h"
#include "platform/FrameTrace.h"
#include "platform/Logging.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/imaging/ImagingPool.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/media/CaptureElement.h"
#include "platform/runtime/Async.h"
#include "platform/runtime/CoreDispatcher.h"
#include "platform/runtime/DispatcherTimer.h"
#include "platform/runtime/DroppedFailure.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/StorageLibrary.h"
#include "protocol/AppShared.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace pivora {

using namespace platform;
using NotifyType = CameraPageNotifier::NotifyType;

namespace {

const QString ErrorText = QStringLiteral("Error occurred, please try again.");

// Turns a missing camera into an exception. Callers keep the returned pointer in a local, so the
// camera object survives their awaits even if CleanupCameraAsync resets the member in between.
std::shared_ptr<platform::MediaCapture> requireCamera(std::shared_ptr<platform::MediaCapture> c) {
    if (!c)
        throw MediaCaptureError("the camera is not open");
    return c;
}

// Leaves anything but an empty regular file alone: a start cut short after its first picture
// still finished a playable file, and the name may since hold something that is not ours.
void removeIfEmpty(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink() && info.isFile() && info.size() == 0 && !QFile::remove(path))
        qCDebug(lcCamera) << "empty recording left:" << path;
}

} // namespace

VideoFrame MediaCapturePreviewer::PreviewFrameBitmap;

MediaCapturePreviewer::MediaCapturePreviewer(CaptureElement* previewControl,
                                             CoreDispatcher& dispatcher)
    : _dispatcher(dispatcher), _previewControl(previewControl),
      videoFilePath(QStringLiteral("pivora.mp4")),
      // The zero point of the clock, which ticks before the first recording measure from.
      videoDuration(QDate(1, 1, 1), QTime(0, 0)) {}

// The source is cleared only if the control still shows this camera, so a source set by someone
// else stays. It is detached before the camera is closed.
MediaCapturePreviewer::~MediaCapturePreviewer() {
    remoteFrameStarted = false;
    if (_previewControl && _previewControl->source() == mediaCapture_.get())
        _previewControl->setSource(nullptr);
    if (mediaCapture_)
        mediaCapture_->Close();
}

// ---- start-up, failure, shutdown

QCoro::Task<> MediaCapturePreviewer::InitializeCameraAsync() {
    QPointer<MediaCapturePreviewer> self(this);
    std::shared_ptr<platform::MediaCapture> capture(platform::MediaCapture::create());
    QObject::connect(
        capture.get(), &platform::MediaCapture::Failed, capture.get(),
        [self, dispatcher = &_dispatcher](platform::MediaCapture&,
                                          const MediaCaptureFailedEventArgs& e) {
            MediaCapture_Failed(self, *dispatcher, e);
        },
        Qt::DirectConnection);
    mediaCapture_ = capture;

    bool denied = false;
    try {
        co_await capture->InitializeAsync();
        if (!self)
            co_return;
        if (_previewControl)
            _previewControl->setSource(capture.get());
        co_await capture->StartPreviewAsync();
        if (!self)
            co_return;
        isPreviewing_ = true;
    } catch (const MediaAccessDeniedError& e) {
        qCDebug(lcCamera) << "camera access denied:" << e.what();
        denied = true;
    }
    if (denied && self) {
        CameraPageNotifier::NotifyUser(QStringLiteral("The app was denied access to the camera"),
                                       NotifyType::ErrorMessage);
        co_await CleanupCameraAsync();
    }
}

// Ends the recording first, then the preview, then detaches and closes the camera, and last stops
// the phone's frames. Each flag is cleared only after its stop has finished. Called again
// afterwards, it finds both flags clear and no camera, so it does no second stop or close.
QCoro::Task<> MediaCapturePreviewer::CleanupCameraAsync() {
    QPointer<MediaCapturePreviewer> self(this);
    if (isRecording_) {
        // A start still waiting has nothing recording yet; it fails once the camera is gone.
        if (startsWaiting_ == 0) {
            auto capture = requireCamera(mediaCapture_);
            co_await capture->StopRecordAsync();
            if (!self)
                co_return;
        }
        isRecording_ = false;
    }
    if (isPreviewing_) {
        auto capture = requireCamera(mediaCapture_);
        co_await capture->StopPreviewAsync();
        if (!self)
            co_return;
        isPreviewing_ = false;
    }
    if (_previewControl)
        _previewControl->setSource(nullptr);
    // The camera is closed explicitly because another coroutine may still hold a shared pointer to
    // it, and then reset() alone would leave it open.
    if (mediaCapture_) {
        mediaCapture_->Close();
        mediaCapture_.reset();
    }
    StopPreviewFrameForRemote();
}

void MediaCapturePreviewer::MediaCapture_Failed(QPointer<MediaCapturePreviewer> previewer,
                                                CoreDispatcher& dispatcher,
                                                const MediaCaptureFailedEventArgs& e) {
    dispatcher.post(CoreDispatcherPriority::Normal, [previewer, message = e.Message] {
        if (!previewer)
            return;
        // Nothing waits for this handler, so each of its steps is contained here: a failing
        // notice must not keep the camera open.
        try {
            CameraPageNotifier::NotifyUser(QStringLiteral("Preview stopped: ") + message,
                                           NotifyType::ErrorMessage);
        } catch (...) {
            logDroppedFailure(lcCamera, "capture-failure notice", "failed", QtWarningMsg);
        }
        previewer->isRecording_ = false;
        previewer->isPreviewing_ = false;
        fireAndForget(previewer->CleanupCameraAsync());
    });
}

// Without a handler the event is dropped.
void MediaCapturePreviewer::OnPreviewerEvent(const PreviewerEventArgs& e) {
    if (PreviewerEvent)
        PreviewerEvent(*this, e);
}

// ---- stream formats

void MediaCapturePreviewer::GetCameraResolutions(MediaCapturePreviewer* previewer) {
    // The raw pointer becomes a QPointer as the coroutine is called, and the coroutine catches its
    // own errors, so nobody has to wait for it.
    fireAndForget(getCameraResolutionsAsync(previewer));
}

QCoro::Task<>
MediaCapturePreviewer::getCameraResolutionsAsync(QPointer<MediaCapturePreviewer> previewer) {
    try {
        if (!previewer)
            throw MediaCaptureError("no previewer");
        auto capture = requireCamera(previewer->mediaCapture_);

        std::vector<CameraResolution> record;
        for (const auto& p :
             capture->GetAvailableMediaStreamProperties(MediaStreamType::VideoRecord))
            record.emplace_back(p);
        CameraResolution::rank(record);
        _recordResolutionList = record;
        if (record.empty())
            throw MediaCaptureError("the recording stream offers no format");
        _recordResolution = record.front();

        std::vector<CameraResolution> preview;
        const double ratio = _recordResolution->AspectRatio();
        for (const auto& p :
             capture->GetAvailableMediaStreamProperties(MediaStreamType::VideoPreview)) {
            CameraResolution r(p);
            if (r.matchesAspectRatio(ratio))
                preview.push_back(r);
        }
        CameraResolution::rank(preview);
        _previewResolutionList = preview;
        if (preview.empty())
            throw MediaCaptureError("the preview stream offers no format of the recording's shape");
        _previewResolution = preview.front();

        // The preview pick is a format the preview stream itself offers, so setting it cannot
        // be refused for being foreign to that stream.
        co_await previewer->SetMediaStreamPropertiesAsync(MediaStreamType::VideoPreview,
                                                          _previewResolution->EncodingProperties());
    } catch (...) {
        logDroppedFailure(lcCamera, "stream format choice");
    }
}

// The stream type is ignored: the properties are applied to the preview stream whatever is passed.
QCoro::Task<> MediaCapturePreviewer::SetMediaStreamPropertiesAsync(MediaStreamType,
                                                                   MediaEncodingProperties p) {
    QPointer<MediaCapturePreviewer> self(this);
    auto capture = requireCamera(mediaCapture_);
    // The preview is stopped and detached before its format changes, then attached and started
    // again in the same order as at start-up.
    co_await capture->StopPreviewAsync();
    if (!self)
        co_return;
    if (_previewControl)
        _previewControl->setSource(nullptr);
    co_await capture->SetMediaStreamPropertiesAsync(MediaStreamType::VideoPreview, p);
    if (!self)
        co_return;
    if (_previewControl)
        _previewControl->setSource(capture.get());
    co_await capture->StartPreviewAsync();
    if (!self)
        co_return;
    const StorageLibrary library =
        co_await StorageLibrary::GetLibraryAsync(KnownLibraryId::Pictures);
    if (!self)
        co_return;
    // Photos and recordings throw "no capture folder" until this has been set. Without a save
    // folder in the pictures library, the app's local folder is used.
    _captureFolder = library.SaveFolder() ? *library.SaveFolder() : ApplicationData::LocalFolder();
}

// ---- photos and recordings

QCoro::Task<> MediaCapturePreviewer::CapturePreview() {
    QPointer<MediaCapturePreviewer> self(this);
    bool failed = false;
    try {
        OnPreviewerEvent(PreviewerEventArgs(QStringLiteral("Captuer started.")));
        co_await GetPreviewFrameAsSoftwareBitmapAsync();
    } catch (...) {
        logDroppedFailure(lcCamera, "photo");
        failed = true;
    }
    if (failed && self)
        OnPreviewerEvent(PreviewerEventArgs(ErrorText));
}

// A photo is a grabbed preview frame, so its size is that of the current preview format, not of
// the recording format. Errors are thrown to CapturePreview, which reports them.
QCoro::Task<> MediaCapturePreviewer::GetPreviewFrameAsSoftwareBitmapAsync() {
    QPointer<MediaCapturePreviewer> self(this);
    auto capture = requireCamera(mediaCapture_);
    const auto format = capture->GetMediaStreamProperties(MediaStreamType::VideoPreview);
    const SoftwareBitmap bitmap = co_await capture->GetPreviewFrameAsync(
        BitmapPixelFormat::Bgra8, int(format.Width), int(format.Height));
    if (!self)
        co_return;
    if (!_captureFolder)
        throw std::runtime_error("no capture folder");
    // From here on the photo is finished even if the previewer goes meanwhile.
    StorageFolder folder = *_captureFolder;
    // The name is only exact to the second, so two photos in one second ask for the same file;
    // GenerateUniqueName gives the later one a different name.
    const StorageFile file = co_await folder.CreateFileAsync(
        getUniqueFileName() + QStringLiteral(".jpg"), CreationCollisionOption::GenerateUniqueName);
    co_await SaveSoftwareBitmapAsync(bitmap, file);
    if (!self)
        co_return;
    OnPreviewerEvent(PreviewerEventArgs(QStringLiteral("Picture saved to ") + file.Path()));
}

// The bitmap and file are taken by value so that they live in the coroutine itself and outlast its
// awaits.
QCoro::Task<> MediaCapturePreviewer::SaveSoftwareBitmapAsync(SoftwareBitmap bitmap,
                                                             StorageFile file) {
    const std::shared_ptr<IRandomAccessStream> stream =
        co_await file.OpenAsync(FileAccessMode::ReadWrite);
    // Closed on every way out, a failed encoding included.
    const std::unique_ptr<IRandomAccessStream, void (*)(IRandomAccessStream*)> closer(
        stream.get(), [](IRandomAccessStream* s) { s->Close(); });
    const auto encoder = co_await BitmapEncoder::CreateAsync(BitmapEncoder::JpegEncoderId, stream);
    encoder->SetSoftwareBitmap(bitmap);
    // Must finish before the function ends, because leaving the scope closes the stream that the
    // encoder writes to.
    co_await encoder->FlushAsync();
}

QCoro::Task<> MediaCapturePreviewer::VideoRecorging() {
    QPointer<MediaCapturePreviewer> self(this);
    bool failed = false;
    if (isRecording_) {
        try {
            OnPreviewerEvent(PreviewerEventArgs(QStringLiteral("Stopping recording.")));
            isRecording_ = false;
            if (startsWaiting_ > 0) {
                // The camera has not begun that recording yet, so there is nothing to stop now:
                // the start stops it as soon as it begins, rather than leave it running unseen.
                stopAfterStart_ = true;
            } else {
                auto capture = requireCamera(mediaCapture_);
                co_await capture->StopRecordAsync();
                if (!self)
                    co_return;
            }
            OnPreviewerEvent(PreviewerEventArgs(QStringLiteral("Video saved to ") + videoFilePath));
        } catch (...) {
            logDroppedFailure(lcCamera, "recording stop");
            failed = true;
        }
    } else {
        bool waiting = false;
        std::optional<StorageFile> created;
        try {
            OnPreviewerEvent(PreviewerEventArgs(QStringLiteral("Recording started.")));
            isRecording_ = true;
            // The camera refuses a second recording while the first still starts; known now,
            // so no file is made for it.
            if (startsWaiting_ > 0)
                throw std::runtime_error("a recording is still starting");
            ++startsWaiting_;
            waiting = true;
            if (!_captureFolder)
                throw std::runtime_error("no capture folder");
            StorageFolder folder = *_captureFolder;
            const StorageFile file =
                co_await folder.CreateFileAsync(getUniqueFileName() + QStringLiteral(".mp4"),
                                                CreationCollisionOption::GenerateUniqueName);
            created = file;
            if (!self)
                co_return;
            auto capture = requireCamera(mediaCapture_);
            co_await capture->StartRecordToFileAsync(file);
            if (!self)
                co_return;
            --startsWaiting_;
            waiting = false;
            created.reset();
            videoFilePath = file.Path();
            if (std::exchange(stopAfterStart_, false)) {
                co_await capture->StopRecordAsync();
                if (!self)
                    co_return;
            }
            OnPreviewerEvent(PreviewerEventArgs(QStringLiteral("Recording video...")));
            videoDuration = QDateTime::currentDateTime();
        } catch (...) {
            logDroppedFailure(lcCamera, "recording start");
            failed = true;
        }
        // A start that failed before its first picture leaves only an empty name behind.
        if (created)
            removeIfEmpty(created->Path());
        if (waiting && self && --startsWaiting_ == 0)
            stopAfterStart_ = false; // the stop that waited for this start has nothing to stop
    }
    if (failed && self) {
        isRecording_ = false;
        OnPreviewerEvent(PreviewerEventArgs(ErrorText));
    }
}

QString MediaCapturePreviewer::getUniqueFileName() {
    return getUniqueFileName(QDateTime::currentDateTime());
}

// Parts are not padded with zeros: month 3, day 5 at 09:07:02 ends in "3-5-9-7-2", so names do not
// sort by time. The extension is added by the caller, and an invalid time gives a fixed name.
QString MediaCapturePreviewer::getUniqueFileName(const QDateTime& localTime) {
    if (!localTime.isValid())
        return QStringLiteral("Pivora");
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    return QStringLiteral("%1-%2-%3-%4-%5-%6")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

// ---- frames for the phone

void MediaCapturePreviewer::StartPreviewFrameForRemote() {
    try {
        remoteFrameStarted = true;
        SetupPreviewTimer();
    } catch (...) {
        logDroppedFailure(lcCamera, "frame start");
    }
}

void MediaCapturePreviewer::SetupPreviewTimer() {
    // A second start replaces the first timer, so frames never come at twice the rate.
    if (dispatcherTimer) {
        dispatcherTimer->Stop();
        // Deletion is left to the event loop, so a tick of the old timer that is still being
        // delivered can finish.
        dispatcherTimer->deleteLater();
    }
    dispatcherTimer = new DispatcherTimer(this);
    connect(dispatcherTimer, &DispatcherTimer::Tick, this,
            &MediaCapturePreviewer::dispatcherTimer_Tick);
    // One tick every 200 ms asks for at most five frames a second.
    dispatcherTimer->setInterval(std::chrono::milliseconds(200));
    dispatcherTimer->Start();
}

void MediaCapturePreviewer::StopPreviewFrameForRemote() {
    // Cleared first and on any thread: a frame still being resized checks the flag again before it
    // is sent.
    remoteFrameStarted = false;
    // The timer belongs to the UI thread; elsewhere the next tick finds the flag clear and
    // stops it there.
    if (_dispatcher.HasThreadAccess() && dispatcherTimer)
        dispatcherTimer->Stop();
}

void MediaCapturePreviewer::dispatcherTimer_Tick() {
    // The tick does not wait for its frame, so when one takes longer than 200 ms the next grab
    // starts beside it. Each therefore keeps its frame and size in locals.
    fireAndForget(tickAsync());
}

QCoro::Task<> MediaCapturePreviewer::tickAsync() {
    QPointer<MediaCapturePreviewer> self(this);
    try {
        if (!remoteFrameStarted) {
            if (dispatcherTimer)
                dispatcherTimer->Stop();
            co_return;
        }
        if (isRecording_)
            calculateVideoDuration();
        auto capture = requireCamera(mediaCapture_);
        previewProperties = capture->GetMediaStreamProperties(MediaStreamType::VideoPreview);
        const qint64 grabbedAt = FrameTrace::now();
        const VideoFrame frame = co_await capture->GetPreviewFrameAsync(VideoFrame(
            BitmapPixelFormat::Rgba8, int(previewProperties.Width), int(previewProperties.Height)));
        if (!self)
            co_return;
        PreviewFrameBitmap = frame;
        const auto [w, h] = frameSizeForPhone(AppShared::PreviewFrameSize.load(),
                                              frame.PixelWidth(), frame.PixelHeight());
        QByteArray data = co_await EncodeFrameForPhone(frame, w, h);
        // A frame finished after the stop would go to a phone that is no longer served.
        if (!self || !remoteFrameStarted)
            co_return;
        if (FrameTrace::enabled())
            FrameTrace::grabbed(data, grabbedAt);
        OnPreviewerEvent(PreviewerEventArgs(std::move(data), w, h));
    } catch (...) {
        logDroppedFailure(lcCamera, "frame tick");
    }
}

QCoro::Task<QByteArray> MediaCapturePreviewer::EncodeFrameForPhone(VideoFrame frame, quint32 width,
                                                                   quint32 height) {
    // The quality of every preview frame on the link, the phone's as well.
    constexpr int kQuality = 35;
    auto encode = [frame = std::move(frame), width, height] {
        QByteArray bytes;
        try {
            if (width > quint32(std::numeric_limits<int>::max()) ||
                height > quint32(std::numeric_limits<int>::max()))
                throw std::out_of_range("frame size out of range");
            bytes = jpeg::encode(frame.scaledYuv(int(width), int(height)), kQuality, 96, 96);
        } catch (...) {
            logDroppedFailure(lcCamera, "frame for the phone", "not encoded");
        }
        return bytes;
    };
    // A frame of the sizes phones ask, from a camera of up to 1920 x 1080, takes about a
    // millisecond, less than the wake-ups of a trip to a pool thread and back cost in CPU; it is
    // made here. Larger ones would hold up the UI thread, and go to the imaging pool.
    const bool small = quint64(width) * height <= kInlineFramePixels &&
                       qint64(frame.PixelWidth()) * frame.PixelHeight() <= 1920 * 1080;
    if (small)
        co_return encode();
    // Built outside the co_await: GCC 12 destroys a lambda temporary inside one twice.
    auto encoding = runOnImagingPool(std::move(encode));
    co_return co_await std::move(encoding);
}

// Keeps the frame's shape and cuts off the fraction. A 640x480 frame asked for at width 320 gives
// 480 * (320 / 640) = 240.
quint32 MediaCapturePreviewer::scaledFrameHeight(quint32 width, int pixelWidth, int pixelHeight) {
    if (pixelWidth <= 0 || pixelHeight <= 0)
        throw std::invalid_argument("empty frame");
    const float h = float(pixelHeight) * (float(width) / float(pixelWidth));
    // Written as a negated comparison so that NaN is rejected too. The limit rounds up to
    // 4294967296 as a float, so with >= whatever passes fits the cast below.
    if (!(h >= 0.0f) || h >= float(std::numeric_limits<quint32>::max()))
        throw std::out_of_range("frame height out of range");
    return quint32(h);
}

// Returns the asked width with its matching height if the pixels stay within kMaxFramePixels, and
// otherwise the largest fitting width found by shrinking in the same shape.
std::pair<quint32, quint32> MediaCapturePreviewer::frameSizeForPhone(quint32 width, int pixelWidth,
                                                                     int pixelHeight) {
    if (pixelWidth <= 0 || pixelHeight <= 0)
        throw std::invalid_argument("empty frame");
    constexpr quint64 kMax = PreviewImageData::kMaxFramePixels;
    const float asked = float(pixelHeight) * (float(width) / float(pixelWidth));
    // The first test keeps the height below 2 to the power 32, which makes the casts valid and
    // keeps the 64-bit product from wrapping.
    if (asked < 4294967296.0f && quint64(width) * quint64(asked) <= kMax)
        return {width, quint32(asked)};
    // With height = width * pixelHeight / pixelWidth, the area reaches the limit at width
    // sqrt(kMax * pixelWidth / pixelHeight). Were the limit 3000000, a 4:3 frame would give
    // sqrt(4000000) = 2000 and a height of 1500. The minimum keeps the result from exceeding the
    // asked width.
    auto fitted = std::min(width, quint32(std::sqrt(double(kMax) * pixelWidth / pixelHeight)));
    // The height is made as for any asked width, so rounding may leave a row too many.
    while (fitted > 0 &&
           quint64(fitted) * scaledFrameHeight(fitted, pixelWidth, pixelHeight) > kMax)
        --fitted;
    return {fitted, scaledFrameHeight(fitted, pixelWidth, pixelHeight)};
}

void MediaCapturePreviewer::calculateVideoDuration() {
    try {
        videoTime_ = videoTimeText(videoDuration, QDateTime::currentDateTime());
    } catch (...) {
        logDroppedFailure(lcCamera, "recording time", "not updated");
    }
}

// Shows minutes and seconds only, and the minutes wrap after an hour: 3725 seconds are 62 minutes
// and 5 seconds, which reads "02:05".
QString MediaCapturePreviewer::videoTimeText(const QDateTime& start, const QDateTime& now) {
    const qint64 elapsed = start.secsTo(now);
    // Components keep the sign of the elapsed time, as a clock set back would give.
    const auto twoDigits = [](qint64 n) {
        // The sign is put on after padding, so -5 becomes "-05". Division and remainder round
        // toward zero, so -65 seconds read "-01:-05".
        const QString digits = QString::number(n < 0 ? -n : n).rightJustified(2, QLatin1Char('0'));
        return n < 0 ? QLatin1Char('-') + digits : digits;
    };
    return twoDigits((elapsed / 60) % 60) + QLatin1Char(':') + twoDigits(elapsed % 60);
}

} // namespace pivora
