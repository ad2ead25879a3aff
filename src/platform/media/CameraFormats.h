// Conversions between stream formats and GStreamer caps, and the text form of a format list used
// by the test camera's setting. Pure functions; any thread.
#pragma once

#include "platform/media/GstHandle.h"
#include "platform/media/MediaCapture.h"

#include <QString>
#include <optional>
#include <vector>

namespace pivora::platform::CameraFormats {

// "1280x720@30/1:YUY2,640x480@15:NV12,320x240"; the rate defaults to 30/1 and the subtype to YUY2.
// Zero sizes and rates are accepted, so odd formats can be offered; nullopt on a malformed entry.
std::optional<std::vector<MediaEncodingProperties>> parseList(const QString& text);
QString toText(const MediaEncodingProperties& format);

// Caps a source is held to for `format`; null when no source can produce it (a zero size or
// rate, an unknown subtype).
GstCapsHandle capsFor(const MediaEncodingProperties& format);

// Every fixed size and rate in `caps`, in their order; ranges of rates give their largest value.
std::vector<MediaEncodingProperties> fromCaps(const GstCaps* caps);

// True when the subtype travels compressed and is decoded after the source.
bool isCompressed(const QString& subtype);

bool sameFormat(const MediaEncodingProperties& a, const MediaEncodingProperties& b);

} // namespace pivora::platform::CameraFormats
