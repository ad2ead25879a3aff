// The test camera's format list, caps for a chosen format, a device's caps turned into offers,
// and how refused access is told apart from other device errors.
#include "platform/media/CameraFormats.h"
#include "platform/media/CaptureError.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace pivora::platform {
namespace {

// Caps need GStreamer's types; done in the tests, not at load time, so listing the tests
// touches no library.
void initGst() {
    // Calling gst_init() again after the first time does nothing, so each test can call it for
    // itself.
    gst_init(nullptr, nullptr);
}

// One text for the parser and what it should yield. Each tuple holds width, height, rate
// numerator, rate denominator and subtype, and the list is not looked at when valid is false.
struct ParseRow {
    const char* text;
    bool valid;
    std::vector<std::tuple<quint32, quint32, quint32, quint32, const char*>> formats;
};

class FormatListParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(FormatListParse, ReadsEveryEntryInOrder) {
    const ParseRow& row = GetParam();
    const auto parsed = CameraFormats::parseList(QString::fromUtf8(row.text));
    // Both directions are checked here: a good text must parse and a bad one must give no list at
    // all, not a shortened one.
    ASSERT_EQ(parsed.has_value(), row.valid);
    if (!row.valid)
        return;
    // Must hold before the loop, which indexes the parsed list by the expected one's positions.
    ASSERT_EQ(parsed->size(), row.formats.size());
    for (size_t i = 0; i < row.formats.size(); ++i) {
        const auto& [w, h, num, den, subtype] = row.formats[i];
        const MediaEncodingProperties& f = (*parsed)[i];
        EXPECT_EQ(f.Width, w) << i;
        EXPECT_EQ(f.Height, h) << i;
        EXPECT_EQ(f.FrameRateNumerator, num) << i;
        EXPECT_EQ(f.FrameRateDenominator, den) << i;
        EXPECT_EQ(f.Subtype, QString::fromLatin1(subtype)) << i;
    }
}

// A missing rate means 30/1, a rate without a denominator gets 1, and a missing subtype means
// YUY2. Outer spaces are dropped and the subtype is put in capitals. An empty text is a valid list
// of nothing, but one bad entry spoils the whole list. The value 99999999999 is refused because it
// exceeds the 4294967295 that 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatListParse,
    ::testing::Values(
        ParseRow{"1280x720@30/1:YUY2,640x480@15/1:NV12",
                 true,
                 {{1280, 720, 30, 1, "YUY2"}, {640, 480, 15, 1, "NV12"}}},
        ParseRow{"320x240", true, {{320, 240, 30, 1, "YUY2"}}},
        ParseRow{" 1920x1080@30000/1001:mjpg ", true, {{1920, 1080, 30000, 1001, "MJPG"}}},
        ParseRow{"640x480@60", true, {{640, 480, 60, 1, "YUY2"}}},
        // Odd offers stay possible, so ranking can be tried on them.
        ParseRow{
            "640x0@30/1,640x480@30/0", true, {{640, 0, 30, 1, "YUY2"}, {640, 480, 30, 0, "YUY2"}}},
        ParseRow{"", true, {}}, ParseRow{"1280*720", false, {}},
        ParseRow{"1280x720@30/1:YUY2,junk", false, {}}, ParseRow{"99999999999x1", false, {}},
        ParseRow{"-1x480", false, {}}),
    [](const ::testing::TestParamInfo<ParseRow>& info) {
        // The rows are named by position because the texts contain characters that GoogleTest does
        // not allow in test names.
        return "row" + std::to_string(info.index);
    });

TEST(CameraFormats, CapsOnlyForFormatsASourceCanDeliver) {
    initGst();
    auto format = *CameraFormats::parseList(QStringLiteral("640x480@15/1:NV12"));
    auto caps = CameraFormats::capsFor(format[0]);
    ASSERT_TRUE(caps);
    gchar* text = gst_caps_to_string(caps.get());
    // The whole caps string is compared, so an extra or reordered field fails as well as a wrong
    // value.
    EXPECT_STREQ(text, "video/x-raw, format=(string)NV12, width=(int)640, height=(int)480, "
                       "framerate=(fraction)15/1");
    g_free(text);

    auto mjpg = CameraFormats::capsFor(
        (*CameraFormats::parseList(QStringLiteral("1280x720@30/1:MJPG")))[0]);
    ASSERT_TRUE(mjpg);
    // MJPG is compressed, so it maps to its own media type instead of becoming a format of
    // video/x-raw.
    EXPECT_TRUE(gst_structure_has_name(gst_caps_get_structure(mjpg.get(), 0), "image/jpeg"));

    // All of these parse, and the optional is dereferenced on that basis; it is capsFor() that
    // turns them down. Each has a zero in the size or the rate, or a subtype it does not know.
    for (const char* odd :
         {"640x0@30/1", "0x480@30/1", "640x480@30/0", "640x480@0/1", "640x480@30/1:WXYZ"})
        EXPECT_FALSE(
            CameraFormats::capsFor((*CameraFormats::parseList(QString::fromLatin1(odd)))[0]))
            << odd;
}

TEST(CameraFormats, DeviceCapsBecomeOneOfferPerSizeAndRate) {
    initGst();
    // The four structures cover a list of rates, a compressed format, a range of rates and a range
    // of sizes.
    auto caps = GstCapsHandle::adopt(gst_caps_from_string(
        "video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, "
        "framerate=(fraction){ 10/1, 5/1 }; "
        "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)30/1; "
        "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, "
        "framerate=(fraction)[ 1/1, 30/1 ]; "
        "video/x-raw, format=(string)YUY2, width=(int)[ 1, 100 ], height=(int)[ 1, 100 ]"));
    const auto offers = CameraFormats::fromCaps(caps.get());
    std::vector<QString> texts;
    for (const auto& f : offers)
        texts.push_back(CameraFormats::toText(f));
    // The list of rates gives one offer per entry, in the device's order. The range from 1/1 to
    // 30/1 gives a single offer at its top rate, and the structure with ranges for its size gives
    // none.
    EXPECT_EQ(texts, (std::vector<QString>{"1280x720@10/1:YUY2", "1280x720@5/1:YUY2",
                                           "1920x1080@30/1:MJPG", "640x480@30/1:YUY2"}));
}

struct DeniedRow {
    GQuark domain;
    int code;
    const char* debug;
    bool denied;
};

TEST(CaptureError, RefusedAccessIsToldApart) {
    initGst();
    // The system's own wording is fetched at run time, so the rows hold whatever text the C
    // library uses for these errors.
    const std::string eacces = std::string("system error: ") + std::strerror(EACCES);
    const std::string eperm = std::string("Failed to open: ") + std::strerror(EPERM);
    const std::string ebusy = std::string("system error: ") + std::strerror(EBUSY);
    // A failed open carries the same general code whatever the cause, so in the second and third
    // rows only the errno text in the details reveals the refusal. The details may also be null.
    const DeniedRow rows[] = {
        {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "", true},
        {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ_WRITE, eacces.c_str(), true},
        {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, eperm.c_str(), true},
        {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, ebusy.c_str(), false},
        {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, nullptr, false},
        {GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "not-negotiated", false},
    };
    for (const DeniedRow& row : rows) {
        // Every row has the same message, so the verdict can rest only on the domain, the code and
        // the details.
        GError* error = g_error_new_literal(row.domain, row.code, "Could not open device.");
        EXPECT_EQ(CaptureError::isAccessDenied(error, row.debug), row.denied)
            << (row.debug ? row.debug : "(no details)");
        g_error_free(error);
    }
}

} // namespace
} // namespace pivora::platform
