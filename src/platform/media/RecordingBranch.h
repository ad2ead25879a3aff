// One MP4 recording: a bin fed from the capture's video and audio tees and written as fragmented
// MP4, so that all but the last second survives a killed process. UI thread; owned by the capture
// from the recording's start until its end of stream is through.
#pragma once

#include "platform/media/GstHandle.h"
#include "platform/storage/StorageFile.h"

#include <QFile>
#include <QString>
#include <atomic>
#include <memory>

namespace pivora::platform {

class RecordingBranch {
public:
    // Fragments are cut about this often; it bounds what a killed process loses.
    static constexpr int kFragmentMilliseconds = 1000;

    // Opens `file` (StorageFile::openForWriting) and builds the bin that writes into it; throws
    // MediaCaptureError when the file cannot be opened or an encoder or the muxer is missing.
    // `bitrate` in kbit/s; a key frame at least every `keyFrameInterval` frames.
    RecordingBranch(const StorageFile& file, int bitrate, int keyFrameInterval, bool withAudio);
    ~RecordingBranch();
    RecordingBranch(const RecordingBranch&) = delete;
    RecordingBranch& operator=(const RecordingBranch&) = delete;

    // Adds the bin to `pipeline`, links it to the tees and starts it. Throws MediaCaptureError.
    void attach(GstElement* pipeline, GstElement* videoTee, GstElement* audioTee);
    // How soon finish() cuts the streams off.
    enum class Cut {
        AfterFirstFrame, // not before each stream has a buffer in, so the file always plays
        Now,             // the camera has failed: nothing more may come
    };
    // Cuts the tees off at their next idle moment and sends end of stream into the bin only, so
    // the preview keeps running while the muxer writes its last fragment. Safe to call twice.
    void finish(Cut cut = Cut::AfterFirstFrame);
    // The branch whose bin is `bin` has encoded its first frame; any bus message.
    static bool isStartedBy(GstMessage* message, GstElement* bin);
    // The end of stream of the branch whose bin is `bin` reached the file; any bus message.
    static bool isFinishedBy(GstMessage* message, GstElement* bin);
    bool finishing() const { return finishing_; }
    // A picture from the camera has gone into the bin (the encoder may not have made it yet).
    bool fed() const { return video_.feed && video_.feed->fed; }
    // Stops the bin and takes it out of the pipeline; the file is closed afterwards.
    void detach();

    GstElement* bin() const { return bin_.get(); }
    const QString& path() const { return path_; }

private:
    // What the tee's streaming thread and the UI thread share about one tee's link.
    struct Feed : std::enable_shared_from_this<Feed> {
        GstPadHandle teePad;
        GstPadHandle binPad;
        std::atomic<bool> fed{false};     // a buffer is going into the bin
        std::atomic<bool> wanted{false};  // a cut waits for the first buffer to be in
        std::atomic<bool> claimed{false}; // the cut is done or on its way
        bool claim() { return !claimed.exchange(true); }
        void cut();
    };
    struct TeeLink {
        GstElementHandle tee;
        GstPadHandle teePad;
        GstPadHandle binPad;
        std::shared_ptr<Feed> feed;
        gulong fedProbe = 0;
    };
    static void cutWhenIdle(Feed& feed);
    static GstPadProbeReturn onFed(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn onEncoded(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn onMuxInput(GstPad* pad, GstPadProbeInfo* info, gpointer);
    void release(TeeLink& link);

    QString path_;
    // Before the bin, so it is closed after the bin lets go of its descriptor.
    std::unique_ptr<QFile> file_;
    GstElementHandle bin_;
    GstElementHandle pipeline_;
    TeeLink video_;
    TeeLink audio_;
    bool withAudio_ = false;
    bool finishing_ = false;
};

} // namespace pivora::platform
