// The capture's GStreamer graph: camera source -> tee -> preview appsink (BGRx frames), and the
// microphone into a tee of its own, ready for a recording branch. Built and changed on the UI
// thread; its streaming threads only store the latest frame and the first error under a lock.
// Owned by MediaCaptureGst from the camera's opening until its close.
#pragma once

#include "platform/media/BusObserver.h"
#include "platform/media/CaptureError.h"
#include "platform/media/GstHandle.h"
#include "platform/media/MediaCapture.h"

#include <QObject>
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
    // `onMessage` gets every bus message and `onFrame` is told of new preview frames, both on the
    // thread of `context`, and never once `context` is gone. Throws MediaCaptureError.
    CapturePipeline(CameraSource& source, QObject* context, BusObserver::Handler onMessage,
                    std::function<void()> onFrame);
    ~CapturePipeline();
    CapturePipeline(const CapturePipeline&) = delete;
    CapturePipeline& operator=(const CapturePipeline&) = delete;

    // Replaces the camera's source element with one for `format`, in the pipeline's state.
    void installVideoSource(CameraSource& source, const MediaEncodingProperties& format);
    // The error that made the change fail, if it did.
    std::optional<CaptureError> setState(GstState state);

    // While no one wants preview frames they are dropped before their conversion, and the
    // newest one is let go.
    void setFramesWanted(bool wanted);

    // The newest preview frame; taking it for delivery lets the next frame be announced.
    GstSampleHandle latestSample() const;
    GstSampleHandle takeForDelivery();
    void dropSample();

    // A recording branch whose end of stream a blocking wait may be waiting for.
    void watchRecording(GstElement* bin);
    bool waitRecordingFinished(std::chrono::milliseconds timeout);

    GstElement* element() const { return pipeline_.get(); }
    GstElement* videoTee() const { return videoTee_.get(); }
    GstElement* audioTee() const { return audioTee_.get(); }

private:
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer self);
    static GstPadProbeReturn gateFrame(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void onPosted(GstMessage* message);

    QObject* context_;
    std::function<void()> onFrame_;
    GstElementHandle pipeline_;
    GstElementHandle videoSource_;
    GstElementHandle videoTee_;
    GstElementHandle audioTee_;
    GstElementHandle previewSink_;
    std::unique_ptr<BusObserver> bus_;

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::optional<CaptureError> firstError_; // since the last state change
    GstElementHandle watchedRecording_;
    bool recordingFinished_ = false;
    GstSampleHandle latestSample_;
    bool deliveryPending_ = false;
    std::atomic<bool> framesWanted_{true};
};

} // namespace pivora::platform
