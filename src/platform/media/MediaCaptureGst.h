// The capture's states and operations over one CapturePipeline, plus a recording branch while a
// recording runs. UI thread; streaming threads reach it only through queued calls.
// Owned by the MediaCapture::create caller.
#pragma once

#include "platform/media/CameraSource.h"
#include "platform/media/CaptureError.h"
#include "platform/media/GstHandle.h"
#include "platform/media/MediaCapture.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <chrono>
#include <optional>

namespace pivora::platform {

class CapturePipeline;
class RecordingBranch;

class MediaCaptureGst final : public MediaCapture {
    Q_OBJECT
public:
    explicit MediaCaptureGst(QObject* parent);
    ~MediaCaptureGst() override;

    QCoro::Task<> InitializeAsync() override;
    QCoro::Task<> StartPreviewAsync() override;
    QCoro::Task<> StopPreviewAsync() override;
    std::vector<MediaEncodingProperties>
    GetAvailableMediaStreamProperties(MediaStreamType type) const override;
    MediaEncodingProperties GetMediaStreamProperties(MediaStreamType type) const override;
    QCoro::Task<> SetMediaStreamPropertiesAsync(MediaStreamType type,
                                                MediaEncodingProperties properties) override;
    using MediaCapture::GetPreviewFrameAsync;
    QCoro::Task<VideoFrame> GetPreviewFrameAsync(VideoFrame frame) override;
    using MediaCapture::StartRecordToFileAsync;
    QCoro::Task<> StartRecordToFileAsync(StorageFile file) override;
    QCoro::Task<> StopRecordAsync() override;
    void Close() override;
    QString AudioDeviceId() const override;
    QString VideoDeviceId() const override;
    void attachPreview(CaptureElement* element) override;
    void detachPreview(CaptureElement* element) override;
    void previewAreaChanged(CaptureElement* element) override;

    // How long a wait for the camera's first frame or a recording's end may take: on the app's
    // timer clock (ClockTimer), but for the close's blocking wait, which is real time.
    static constexpr std::chrono::milliseconds kStartTimeout{10000};
    static constexpr std::chrono::milliseconds kFinishTimeout{10000};
    // Once the camera's pictures reach the recorder, how long its encoder may take for the first:
    // a slow machine at a large size, not a camera that sends nothing.
    static constexpr std::chrono::milliseconds kFirstEncodeTimeout{60000};

Q_SIGNALS:
    // Something a waiting operation may be waiting for happened: a frame, an error, a
    // recording's end, the close.
    void changed();

private:
    enum class Phase { Idle, Initializing, Opened, Starting, Previewing, Closed };
    struct FailedRelay;

    // Runs the pipeline and waits for the first frame; throws what went wrong.
    QCoro::Task<> runPreview();
    QCoro::Task<> finishRecording();
    void finishRecordingBlocking();
    QCoro::Task<bool> waitFor(std::function<bool()> done, std::chrono::milliseconds timeout);
    void dropRecording();
    [[noreturn]] static void throwError(const CaptureError& error, const char* fallback);
    void requireOpen() const;

    void onBusMessage(GstMessage* message);
    void raiseFailed(const CaptureError& error);
    void deliverFrame();
    void announceCameraFrame();
    // Preview frames are scaled and converted only while a widget shows them, to the largest
    // size a shown widget draws them at; the camera's own frames are announced only while a
    // grab or the start waits for one.
    void updateFramesWanted();
    // Frames handed out keep a copy of their picture from here on, not the camera's buffer.
    void letGoOfHeldFrames();

    Phase phase_ = Phase::Idle;
    std::shared_ptr<CameraSource> source_;
    std::unique_ptr<CapturePipeline> pipeline_;
    std::unique_ptr<RecordingBranch> recording_;
    MediaEncodingProperties previewFormat_;
    MediaEncodingProperties recordFormat_;
    MediaEncodingProperties photoFormat_;

    bool failed_ = false;
    bool recordingStarted_ = false;
    bool recordingFinished_ = false;
    std::optional<CaptureError> pendingError_; // for the operation that waits
    std::shared_ptr<FailedRelay> relay_;

    QImage latestFrame_;      // UI thread: the frame the elements show
    quint64 frameSerial_ = 0; // camera frames announced
    std::vector<std::weak_ptr<VideoFrame::Picture>> heldFrames_;
    int grabsWaiting_ = 0;
    QList<QPointer<CaptureElement>> elements_;
};

} // namespace pivora::platform
