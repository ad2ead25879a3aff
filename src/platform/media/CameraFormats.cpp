/*
 * Translates stream formats between three forms: the text of a setting, the
 * MediaEncodingProperties record and GStreamer caps. kRawSubtypes is the shared table that maps
 * raw subtypes both ways, while MJPG is kept apart because its caps are image/jpeg and carry no
 * raw format name. Reading caps goes from fromCaps through appendSizes to appendRates, each level
 * multiplying the entries by the alternatives it finds. capsFor goes the other way and gives one
 * fixed structure or a null handle.
 */
#include "platform/media/CameraFormats.h"

#include <QRegularExpression>
#include <gst/video/video.h>

namespace pivora::platform::CameraFormats {

namespace {

// Subtypes as cameras name them, against GStreamer's raw format names.
struct SubtypeName {
    const char* subtype;
    const char* gstFormat;
};
// The RGB rows differ in name because GStreamer names the channels by their byte order in memory:
// RGB24 has blue first and so is BGR there. Both lookups take the first match, so a second row for
// the same name on either side would be ignored in that direction.
constexpr SubtypeName kRawSubtypes[] = {
    {"YUY2", "YUY2"}, {"NV12", "NV12"}, {"I420", "I420"},  {"YV12", "YV12"},
    {"UYVY", "UYVY"}, {"RGB24", "BGR"}, {"RGB32", "BGRx"}, {"ARGB32", "BGRA"},
};
constexpr const char* kMjpg = "MJPG";

// Null means a subtype without a raw format. That includes MJPG, so callers test isCompressed
// first.
const char* gstFormatOf(const QString& subtype) {
    for (const auto& name : kRawSubtypes)
        if (subtype.compare(QLatin1String(name.subtype), Qt::CaseInsensitive) == 0)
            return name.gstFormat;
    return nullptr;
}

// A format outside the table keeps its GStreamer name, so a camera's GRAY8 is still listed under
// that name although capsFor gives null for it.
QString subtypeOf(const char* gstFormat) {
    for (const auto& name : kRawSubtypes)
        if (qstrcmp(name.gstFormat, gstFormat) == 0)
            return QString::fromLatin1(name.subtype);
    return QString::fromLatin1(gstFormat);
}

// Appends one entry per rate that `value` holds (a fraction, a list, or a range).
void appendRates(const GValue* value, MediaEncodingProperties format,
                 std::vector<MediaEncodingProperties>& out) {
    // Caps without a frame rate still yield one entry, with the rate left as
    // MediaEncodingProperties initialises it.
    if (!value) {
        out.push_back(format);
        return;
    }
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        format.FrameRateNumerator = quint32(gst_value_get_fraction_numerator(value));
        format.FrameRateDenominator = quint32(gst_value_get_fraction_denominator(value));
        out.push_back(format);
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        // The recursion lets a list hold fractions and ranges alike: {30/1, 15/1} adds two entries
        // in that order. `format` is passed by value, so a rate set for one entry does not leak
        // into the next.
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            appendRates(gst_value_list_get_value(value, i), format, out);
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        // A range of 5/1 to 30/1 becomes the single entry 30/1.
        appendRates(gst_value_get_fraction_range_max(value), format, out);
    }
}

void appendSizes(const GstStructure* s, const QString& subtype,
                 std::vector<MediaEncodingProperties>& out) {
    int width = 0;
    int height = 0;
    // Sizes given as ranges are stepwise devices; only fixed sizes are real offers.
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
        return;
    MediaEncodingProperties format;
    format.Width = quint32(width);
    format.Height = quint32(height);
    format.Subtype = subtype;
    appendRates(gst_structure_get_value(s, "framerate"), format, out);
}

} // namespace

std::optional<std::vector<MediaEncodingProperties>> parseList(const QString& text) {
    // Groups 1 to 5 are width, height, numerator, denominator and subtype. A denominator can only
    // follow a numerator, and the anchors make stray text fail the whole entry.
    static const QRegularExpression entry(
        QStringLiteral(R"(^\s*(\d+)x(\d+)(?:@(\d+)(?:/(\d+))?)?(?::([A-Za-z0-9]+))?\s*$)"));
    std::vector<MediaEncodingProperties> formats;
    // Empty parts are skipped, so a trailing comma is harmless and empty text gives an empty list,
    // not nullopt.
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto match = entry.match(part);
        if (!match.hasMatch())
            return std::nullopt;
        bool ok = true;
        // The pattern admits digits of any length, so overflow is caught here: 4294967296 does not
        // fit quint32, toUInt clears `parsed`, and `ok` stays false for the rest of the entry.
        auto number = [&](int group, quint32 fallback) {
            if (match.captured(group).isEmpty())
                return fallback;
            bool parsed = false;
            const quint32 value = match.captured(group).toUInt(&parsed);
            ok = ok && parsed;
            return value;
        };
        MediaEncodingProperties format;
        format.Width = number(1, 0);
        format.Height = number(2, 0);
        // "320x240" thus becomes 30/1, and "640x480@15" becomes 15/1.
        format.FrameRateNumerator = number(3, 30);
        format.FrameRateDenominator = number(4, 1);
        format.Subtype =
            match.captured(5).isEmpty() ? QStringLiteral("YUY2") : match.captured(5).toUpper();
        if (!ok)
            return std::nullopt;
        formats.push_back(format);
    }
    return formats;
}

QString toText(const MediaEncodingProperties& f) {
    return QStringLiteral("%1x%2@%3/%4:%5")
        .arg(f.Width)
        .arg(f.Height)
        .arg(f.FrameRateNumerator)
        .arg(f.FrameRateDenominator)
        .arg(f.Subtype);
}

bool isCompressed(const QString& subtype) {
    return subtype.compare(QLatin1String(kMjpg), Qt::CaseInsensitive) == 0;
}

GstCapsHandle capsFor(const MediaEncodingProperties& f) {
    // Caps hold signed ints and the properties are quint32, so values above G_MAXINT would turn
    // negative in the casts below. Zero is refused as well, since parseList lets it through.
    if (f.Width == 0 || f.Height == 0 || f.Width > G_MAXINT || f.Height > G_MAXINT ||
        f.FrameRateDenominator == 0 || f.FrameRateNumerator == 0 ||
        f.FrameRateNumerator > G_MAXINT || f.FrameRateDenominator > G_MAXINT)
        return {};
    GstStructure* s = nullptr;
    // Tested before the table lookup, which would reject MJPG as unknown.
    if (isCompressed(f.Subtype)) {
        s = gst_structure_new_empty("image/jpeg");
    } else if (const char* gstFormat = gstFormatOf(f.Subtype)) {
        s = gst_structure_new("video/x-raw", "format", G_TYPE_STRING, gstFormat, nullptr);
    } else {
        return {};
    }
    gst_structure_set(s, "width", G_TYPE_INT, int(f.Width), "height", G_TYPE_INT, int(f.Height),
                      "framerate", GST_TYPE_FRACTION, int(f.FrameRateNumerator),
                      int(f.FrameRateDenominator), nullptr);
    GstCaps* caps = gst_caps_new_empty();
    // The caps take ownership of the structure, so it must not be freed here.
    gst_caps_append_structure(caps, s);
    return GstCapsHandle::adopt(caps);
}

std::vector<MediaEncodingProperties> fromCaps(const GstCaps* caps) {
    std::vector<MediaEncodingProperties> out;
    if (!caps)
        return out;
    // Entries follow the order of the structures and, within one, of its formats and then its
    // rates. One raw structure with formats {YUY2, NV12}, a fixed size and rates {30/1, 15/1}
    // gives four entries, both YUY2 ones first. Other media types are skipped, and duplicates
    // stay.
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        if (gst_structure_has_name(s, "image/jpeg")) {
            appendSizes(s, QLatin1String(kMjpg), out);
        } else if (gst_structure_has_name(s, "video/x-raw")) {
            const GValue* formats = gst_structure_get_value(s, "format");
            if (formats && G_VALUE_HOLDS_STRING(formats)) {
                appendSizes(s, subtypeOf(g_value_get_string(formats)), out);
            } else if (formats && GST_VALUE_HOLDS_LIST(formats)) {
                for (guint j = 0; j < gst_value_list_get_size(formats); ++j) {
                    const GValue* one = gst_value_list_get_value(formats, j);
                    if (G_VALUE_HOLDS_STRING(one))
                        appendSizes(s, subtypeOf(g_value_get_string(one)), out);
                }
            }
        }
    }
    return out;
}

// Rates are compared as written, not as quotients: 30/1 and 60/2 count as different. `kind` takes
// no part.
bool sameFormat(const MediaEncodingProperties& a, const MediaEncodingProperties& b) {
    return a.Width == b.Width && a.Height == b.Height &&
           a.FrameRateNumerator == b.FrameRateNumerator &&
           a.FrameRateDenominator == b.FrameRateDenominator &&
           a.Subtype.compare(b.Subtype, Qt::CaseInsensitive) == 0;
}

} // namespace pivora::platform::CameraFormats
