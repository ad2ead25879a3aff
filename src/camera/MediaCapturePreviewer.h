// Owns the PC's camera in camera mode: start-up and release, stream format choice, photos,
// recordings and the 200 ms preview frames for the phone. Lives on the UI thread (every wait
// resumes there); IsPreviewing and IsRecording may be read from any thread. Owned by its page.
#pragma once

#include "camera/CameraResolution.h"
#include "platform/imaging/SoftwareBitmap.h"
#include "platform/media/MediaCapture.h"
#include "platform/media/VideoFrame.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <utility>
#include <vector>

namespace pivora::platform {
class CaptureElement;
class CoreDispatcher;
class DispatcherTimer;
} // namespace pivora::platform

namespace pivora {

class MediaCapturePreviewer : public QObject {
public:
    // A status text or one encoded frame.
    class PreviewerEventArgs {
    public:
        explicit PreviewerEventArgs(QString message) : Message(std::move(message)) {}
        explicit PreviewerEventArgs(platform::SoftwareBitmap bitmap)
            : PreviewBitmap(std::move(bitmap)) {}
        PreviewerEventArgs(QByteArray data, quint32 width, quint32 height)
            : PreviewBitmapData(std::move(data)), BitmapWidth(width), BitmapHeight(height) {}

        QString Message; // null for a frame
        platform::SoftwareBitmap PreviewBitmap;
        QByteArray PreviewBitmapData; // JPEG bytes; null when encoding failed
        quint32 BitmapWidth = 0;
        quint32 BitmapHeight = 0;
    };
    using PreviewerEventHandler =
        std::function<void(MediaCapturePreviewer& sender, const PreviewerEventArgs& e)>;

    MediaCapturePreviewer(platform::CaptureElement* previewControl,
                          platform::CoreDispatcher& dispatcher);
    // Releases the camera; a start-up or capture still waiting ends quietly when it resumes.
    ~MediaCapturePreviewer() override;

    QCoro::Task<> InitializeCameraAsync();
    QCoro::Task<> CleanupCameraAsync();
    // The camera's Failed handler: posts the work to `dispatcher` and returns. Callable on any
    // thread; `previewer` may be gone by the time the work runs.
    static void MediaCapture_Failed(QPointer<MediaCapturePreviewer> previewer,
                                    platform::CoreDispatcher& dispatcher,
                                    const platform::MediaCaptureFailedEventArgs& e);

    bool IsPreviewing() const { return isPreviewing_; }
    bool IsRecording() const { return isRecording_; }
    void setIsRecording(bool recording) { isRecording_ = recording; }
    platform::MediaCapture* MediaCapture() const { return mediaCapture_.get(); }

    PreviewerEventHandler PreviewerEvent;
    // Throws whatever the handler throws.
    void OnPreviewerEvent(const PreviewerEventArgs& e);

    // Stream formats. Fire-and-forget; every failure is dropped.
    void GetCameraResolutions(MediaCapturePreviewer* previewer);
    // Always targets the preview stream; `streamType` is not read.
    QCoro::Task<> SetMediaStreamPropertiesAsync(platform::MediaStreamType streamType,
                                                platform::MediaEncodingProperties properties);
    const std::vector<CameraResolution>& previewResolutionList() const {
        return _previewResolutionList;
    }
    const std::vector<CameraResolution>& recordResolutionList() const {
        return _recordResolutionList;
    }
    const std::optional<CameraResolution>& previewResolution() const { return _previewResolution; }
    const std::optional<CameraResolution>& recordResolution() const { return _recordResolution; }
    const std::optional<platform::StorageFolder>& captureFolder() const { return _captureFolder; }

    // Photos and recordings; every failure becomes the text "Error occurred, please try again.".
    QCoro::Task<> CapturePreview();
    // Starts when not recording, else stops. Calls are not serialised: a stop that arrives
    // while a start still waits reports the previous path and ends that recording once it runs.
    QCoro::Task<> VideoRecorging();
    QCoro::Task<> GetPreviewFrameAsSoftwareBitmapAsync();
    static QCoro::Task<> SaveSoftwareBitmapAsync(platform::SoftwareBitmap bitmap,
                                                 platform::StorageFile file);
    // Local time as "y-M-d-H-m-s" without leading zeros; "Pivora" when it cannot be formed.
    static QString getUniqueFileName();
    static QString getUniqueFileName(const QDateTime& localTime);

    // Frames for the phone, every 200 ms while wanted. Stop may be called from any thread.
    void StartPreviewFrameForRemote();
    void StopPreviewFrameForRemote();
    bool remoteFramesWanted() const { return remoteFrameStarted; }
    // "mm:ss" of the running recording as of the latest tick; null until the first such tick.
    QString VideoTime() const { return videoTime_; }

    // The frame of the latest tick, shared by every previewer: the camera's own picture, converted
    // only by whoever asks for its software bitmap.
    static platform::VideoFrame PreviewFrameBitmap;
    // The tick's JPEG of `frame` at width x height, from the camera's pixels; null when it cannot
    // be made. Made on the calling thread up to kInlineFramePixels, else on the imaging pool.
    static QCoro::Task<QByteArray> EncodeFrameForPhone(platform::VideoFrame frame, quint32 width,
                                                       quint32 height);
    static constexpr quint64 kInlineFramePixels = 640 * 480;

    // Height of a frame scaled to `width`, in single precision and truncated.
    static quint32 scaledFrameHeight(quint32 width, int pixelWidth, int pixelHeight);
    // The size each tick encodes for the phone: `width` wide and scaledFrameHeight() high, or,
    // when that passes PreviewImageData::kMaxFramePixels, the largest size of the same shape
    // within it. The phone sets the width, and each tick holds a frame of that size.
    static std::pair<quint32, quint32> frameSizeForPhone(quint32 width, int pixelWidth,
                                                         int pixelHeight);
    // Minutes (without whole hours) and seconds from `start` to `now`, two digits each.
    static QString videoTimeText(const QDateTime& start, const QDateTime& now);

private:
    QCoro::Task<> getCameraResolutionsAsync(QPointer<MediaCapturePreviewer> previewer);
    void SetupPreviewTimer();
    void dispatcherTimer_Tick();
    QCoro::Task<> tickAsync();
    void calculateVideoDuration();

    platform::CoreDispatcher& _dispatcher;
    QPointer<platform::CaptureElement> _previewControl;
    std::vector<CameraResolution> _previewResolutionList;
    std::vector<CameraResolution> _recordResolutionList;
    std::optional<CameraResolution> _previewResolution;
    std::optional<CameraResolution> _recordResolution;
    std::optional<platform::StorageFolder> _captureFolder;
    std::atomic<bool> isPreviewing_{false};
    std::atomic<bool> isRecording_{false};
    // Shared so that a wait on the camera keeps it alive past this object's end.
    std::shared_ptr<platform::MediaCapture> mediaCapture_;
    QString videoFilePath;
    QString videoTime_;
    QDateTime videoDuration;
    platform::MediaEncodingProperties previewProperties;
    // Recording starts still waiting for the camera, and a stop that came meanwhile.
    int startsWaiting_ = 0;
    bool stopAfterStart_ = false;
    std::atomic<bool> remoteFrameStarted{false};
    QPointer<platform::DispatcherTimer> dispatcherTimer;
};

} // namespace pivora
