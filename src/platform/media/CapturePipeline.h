// The capture's GStreamer graph: camera source -> tee -> preview scaled to the widget's size and
// converted to BGRx for an appsink, and the microphone into a tee of its own, ready for a
// recording branch. The camera's own frames are kept as they enter the tee, unconverted, for
// grabs. Built and changed on the UI thread; its streaming threads only store the latest frames
// and the first error under a lock. Owned by MediaCaptureGst from the camera's opening until its
// close.
#pragma once

#include "platform/media/BusObserver.h"
#include "platform/media/CaptureError.h"
#include "platform/media/GstHandle.h"
#include "platform/media/MediaCapture.h"

#include <QObject>
#include <QSize>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gst/app/gstappsink.h>
#include <memory>
#include <mutex>
#include <optional>

namespace pivora::platform {

class CameraSource;

class CapturePipeline {
public:
    // `onMessage` gets every bus message, `onFrame` is told of new preview frames and
    // `onCameraFrame` of the camera's while someone waits for one, all on the thread of
    // `context`, and never once `context` is gone. Throws MediaCaptureError.
    CapturePipeline(CameraSource& source, QObject* context, BusObserver::Handler onMessage,
                    std::function<void()> onFrame, std::function<void()> onCameraFrame);
    ~CapturePipeline();
    CapturePipeline(const CapturePipeline&) = delete;
    CapturePipeline& operator=(const CapturePipeline&) = delete;

    // Replaces the camera's source element with one for `format`, in the pipeline's state.
    void installVideoSource(CameraSource& source, const MediaEncodingProperties& format);
    // The error that made the change fail, if it did.
    std::optional<CaptureError> setState(GstState state);

    // The size preview frames are scaled to before their conversion. While it is empty no one
    // wants them: they are dropped before any work, and the newest one is let go.
    void setPreviewSize(QSize size);

    // The newest preview frame; taking it for delivery lets the next frame be announced.
    GstSampleHandle takeForDelivery();
    // The camera's newest frame as it delivered it; null before the first.
    GstSampleHandle latestCameraFrame() const;
    // While set, each new camera frame is announced (one announcement at a time).
    void setCameraFrameWaited(bool waited);
    void takeCameraAnnouncement();
    // Lets go of the frames kept, the camera's buffers among them.
    void dropSamples();

    // A recording branch whose end of stream a blocking wait may be waiting for.
    void watchRecording(GstElement* bin);
    bool waitRecordingFinished(std::chrono::milliseconds timeout);

    GstElement* element() const { return pipeline_.get(); }
    GstElement* videoTee() const { return videoTee_.get(); }
    GstElement* audioTee() const { return audioTee_.get(); }

private:
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer self);
    static GstPadProbeReturn gateFrame(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn keepCameraFrame(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void onPosted(GstMessage* message);

    QObject* context_;
    std::function<void()> onFrame_;
    std::function<void()> onCameraFrame_;
    GstElementHandle pipeline_;
    GstElementHandle videoSource_;
    GstElementHandle videoTee_;
    GstElementHandle audioTee_;
    GstElementHandle previewFilter_;
    GstElementHandle previewSink_;
    QSize previewSize_;
    std::unique_ptr<BusObserver> bus_;

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::optional<CaptureError> firstError_; // since the last state change
    GstElementHandle watchedRecording_;
    bool recordingFinished_ = false;
    GstSampleHandle latestSample_;
    bool deliveryPending_ = false;
    std::atomic<bool> framesWanted_{false};
    GstHandle<GstBuffer> cameraBuffer_;
    GstCapsHandle cameraCaps_;
    bool cameraWaited_ = false;
    bool cameraAnnounced_ = false;
};

} // namespace pivora::platform
