// The PC's camera and microphone: open, live preview, stream formats, frame grab, MP4 recording.
// Used on the UI thread; every wait resumes there. `Failed` is raised on a pipeline thread.
// Owned by its user (the camera previewer) from creation until Close().
#pragma once

#include "platform/imaging/SoftwareBitmap.h"
#include "platform/media/VideoFrame.h"
#include "platform/storage/StorageFile.h"

#include <QObject>
#include <QString>
#include <memory>
#include <qcorotask.h>
#include <stdexcept>
#include <vector>

namespace pivora::platform {

class CaptureElement;

enum class MediaStreamType { VideoPreview, VideoRecord, Photo };

// One format a stream offers. Image properties have no frame rate.
struct MediaEncodingProperties {
    enum class Kind { Video, Image, Audio };
    Kind kind = Kind::Video;
    quint32 Width = 0;
    quint32 Height = 0;
    quint32 FrameRateNumerator = 0;
    quint32 FrameRateDenominator = 0;
    QString Subtype; // "YUY2", "MJPG", "NV12", ...
};

struct MediaCaptureFailedEventArgs {
    QString Message; // the pipeline's own text
    int Code = 0;
};

// Raised by InitializeAsync when the camera may not be opened (EACCES/EPERM on the device, or
// the test camera's "denied" setting).
class MediaAccessDeniedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any other capture failure raised to a waiting caller.
class MediaCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MediaCapture : public QObject {
    Q_OBJECT
public:
    // The backend comes from the setting PIVORA_CAMERA ("test" for the test camera, else real
    // devices through the device monitor, falling back to the test camera when none exists).
    static std::unique_ptr<MediaCapture> create(QObject* parent = nullptr);
    ~MediaCapture() override;

    // Opens the default camera and microphone. Throws MediaAccessDeniedError or MediaCaptureError.
    virtual QCoro::Task<> InitializeAsync() = 0;

    virtual QCoro::Task<> StartPreviewAsync() = 0;
    virtual QCoro::Task<> StopPreviewAsync() = 0;

    // Formats in the order the device lists them.
    virtual std::vector<MediaEncodingProperties>
    GetAvailableMediaStreamProperties(MediaStreamType type) const = 0;
    virtual MediaEncodingProperties GetMediaStreamProperties(MediaStreamType type) const = 0;
    virtual QCoro::Task<> SetMediaStreamPropertiesAsync(MediaStreamType type,
                                                        MediaEncodingProperties properties) = 0;

    // The running preview's newest frame in the camera's own format, holding what `frame` asks
    // for (a pixel format and a size) for its taker to convert. Nothing is converted here. Throws
    // when no preview runs.
    virtual QCoro::Task<VideoFrame> GetPreviewFrameAsync(VideoFrame frame) = 0;
    // One frame of the running preview in `format` at width x height, converted on the imaging
    // pool. Throws when no preview runs.
    QCoro::Task<SoftwareBitmap> GetPreviewFrameAsync(BitmapPixelFormat format, int width,
                                                     int height);

    // MP4 (H.264 4:2:0, AAC when a microphone exists), playable up to the last second or so even
    // when the process dies; finalised by StopRecordAsync, Close, or a failure. The start
    // completes once the first frame is encoded; an end that comes sooner (a close, a stopped
    // preview) makes the start fail but still waits for that frame, so every finished file plays.
    // The recorder writes into the file it opened (StorageFile::openForWriting), never through a
    // link at the name: a file from StorageFolder that the name no longer holds fails the start.
    virtual QCoro::Task<> StartRecordToFileAsync(StorageFile file) = 0;
    // A file by its path, created when absent.
    QCoro::Task<> StartRecordToFileAsync(QString path) {
        return StartRecordToFileAsync(StorageFile(std::move(path)));
    }
    virtual QCoro::Task<> StopRecordAsync() = 0;

    // Releases the devices. Safe to call twice.
    virtual void Close() = 0;

    // Empty when there is no microphone.
    virtual QString AudioDeviceId() const = 0;
    virtual QString VideoDeviceId() const = 0;

    // The widget that shows the live preview; CaptureElement::setSource attaches it, and it
    // says when it was resized, shown or hidden.
    virtual void attachPreview(CaptureElement* element) = 0;
    virtual void detachPreview(CaptureElement* element) = 0;
    virtual void previewAreaChanged(CaptureElement* element) = 0;

Q_SIGNALS:
    // Raised on a pool thread, never on the UI thread: connect directly.
    void Failed(pivora::platform::MediaCapture& sender,
                const pivora::platform::MediaCaptureFailedEventArgs& e);

protected:
    explicit MediaCapture(QObject* parent) : QObject(parent) {}
};

} // namespace pivora::platform
