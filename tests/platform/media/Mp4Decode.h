// Decodes a recorded MP4 from its first frame to its last, the way a player would, and reports
// what it found. Every fragment is read, unlike a discoverer, which stops after the first.
#pragma once

#include <QString>
#include <gst/gst.h>
#include <string>

namespace pivora::test {

struct DecodedMp4 {
    bool ok = false;   // reached the end without an error
    std::string error; // the decoder's text when it failed
    int videoFrames = 0;
    GstClockTime firstVideoPts = GST_CLOCK_TIME_NONE;
    GstClockTime lastVideoPts = GST_CLOCK_TIME_NONE;
    int width = 0;
    int height = 0;
    std::string decodedFormat; // raw format out of the decoder, "I420" for 4:2:0
    std::string videoCodec;    // caps of the stored video stream
    bool hasAudio = false;
    GstClockTime lastAudioPts = GST_CLOCK_TIME_NONE;

    double seconds() const {
        return lastVideoPts == GST_CLOCK_TIME_NONE ? 0.0 : double(lastVideoPts) / GST_SECOND;
    }
};

DecodedMp4 decodeMp4(const QString& path);

} // namespace pivora::test
