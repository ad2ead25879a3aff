/*
 * Pins the exact bytes of a line-based wire protocol, and how its texts are read back, mostly
 * through tables of inputs with expected results. Built lines end in CR LF; a test that parses one
 * back first cuts those two bytes, then hands the rest to ParseCommand and the parsed command to a
 * check such as IsHeader. The last test covers a binary record instead of a text line. Table loops
 * use EXPECT and print the input, so one bad row does not hide the others.
 */
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/PreviewFrameHeader.h"
#include "protocol/SdpServiceNameRecord.h"
#include "protocol/StatusLine.h"
#include "protocol/TextLine.h"
#include "protocol/TouchFocusLine.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace std::string_literals;

namespace pivora {
namespace {

// CR LF is appended unless the text already ends in that pair; a lone CR or LF does not count, so
// "a\r" goes out as "a\r\r\n". Bytes that are not UTF-8 become U+FFFD (EF BF BD): one for a
// truncated sequence, but one per byte where no valid sequence could start that way.
TEST(TextLine, SendRule) {
    struct Row {
        std::string text;
        std::string wire;
    };
    // Literals are split after \x82 because a hex escape would swallow the following 'A' as
    // another digit. The s suffix keeps the zero byte, at which a plain literal would end.
    const Row rows[] = {
        {"OK", "OK\r\n"},
        {"BAD", "BAD\r\n"},
        {"", "\r\n"},
        {"\r\n\r\n", "\r\n\r\n"},
        {"a\r", "a\r\r\n"},
        {"a\n", "a\n\r\n"},
        {"2002:::3005:::1007:::x:::-100027:::4002:::\r\n",
         "2002:::3005:::1007:::x:::-100027:::4002:::\r\n"},
        {"caf\xC3\xA9", "caf\xC3\xA9\r\n"}, // valid UTF-8 passes unchanged
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7\r\n"},
        {"a\xE9z", "a\xEF\xBF\xBDz\r\n"}, // a Latin-1 byte is no UTF-8
        {"\xE2\x82", "\xEF\xBF\xBD\r\n"}, // truncated: one replacement
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A\r\n"},                                    // the byte that breaks it is kept
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\r\n"}, // overlong: both bytes invalid
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\r\n"},                 // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\r\n"}, // > U+10FFFF
        {"\x00"s, "\x00\r\n"s},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TextLine::ForSending(row.text), row.wire) << testing::PrintToString(row.text);
}

TEST(PreviewFrameHeader, BuildsTheWholeHeaderLine) {
    // Every item is closed by '|', the last one too, so the value ends in '|' just before the next
    // ":::".
    EXPECT_EQ(PreviewFrameHeader::BuildLine(12345, 480, 360),
              "2008:::3047:::1008:::DataLength@12345|PreviewWidth@480|PreviewHeight@360|"
              ":::-100003:::4000:::\r\n");
    EXPECT_EQ(PreviewFrameHeader::Trailer.size(), 4u);
}

TEST(PreviewFrameHeader, BuiltLineParsesBackToAHeader) {
    // Copied out of the returned temporary, because the string_view below points into this string.
    const auto line = *PreviewFrameHeader::BuildLine(7, 1024, 768);
    const auto command =
        BluetoothServiceHelper::ParseCommand(std::string_view(line).substr(0, line.size() - 2));
    // ASSERT rather than EXPECT: the lines below dereference the result.
    ASSERT_TRUE(command);
    EXPECT_TRUE(PreviewFrameHeader::IsHeader(*command));
    EXPECT_EQ(PreviewFrameHeader::Read(command->Value), (PreviewFrameHeader{7, 1024, 768}));

    // Only the mode differs from the accepted command, which shows that IsHeader looks at more
    // than the name and value.
    auto sizeRequest = *command;
    sizeRequest.Mode = BluetoothServiceEnum::CommandMode::REQUEST_CHANGE;
    EXPECT_FALSE(PreviewFrameHeader::IsHeader(sizeRequest));
}

// The value is split at '|', and unknown or empty items are skipped. A number's text runs from the
// key's '@' to the next '@' or the item's end: "PreviewWidth@3@4" gives 3, and "DataLength@@7"
// gives an empty text and so 0. An empty text takes the default, but a lone space is a malformed
// number and makes the whole header unusable.
TEST(PreviewFrameHeader, ReaderTable) {
    using H = PreviewFrameHeader;
    struct Row {
        std::string value;
        std::optional<H> header;
    };
    // No header at all, as opposed to a header whose fields are zero.
    const std::optional<H> unusable;
    const Row rows[] = {
        {"DataLength@5|PreviewWidth@640|PreviewHeight@480|", H{5, 640, 480}},
        {"DataLength@5|PreviewWidth@640|PreviewHeight@480", H{5, 640, 480}},
        {"PreviewHeight@480|DataLength@5|PreviewWidth@640|", H{5, 640, 480}},
        {"x|DataLength@5|foo@1|PreviewWidth@640|PreviewHeight@480||", H{5, 640, 480}},
        // Empty number texts stand for 0, 320 and 240.
        {"DataLength@|PreviewWidth@|PreviewHeight@|", H{0, 320, 240}},
        {"DataLength@9|PreviewWidth@|PreviewHeight@1|", H{9, 320, 1}},
        // The first item with the key counts; the number ends at the next '@'.
        {"DataLength@1|DataLength@2|PreviewWidth@3@4|PreviewHeight@5@|", H{1, 3, 5}},
        {"DataLength@@7|PreviewWidth@1|PreviewHeight@1|", H{0, 1, 1}},
        // Keys are matched at the start of an item, in this letter case only.
        {"DataLength@1|PreviewWidth@2|", unusable},
        {"DataLength@1|PreviewHeight@2|", unusable},
        {"PreviewWidth@1|PreviewHeight@2|", unusable},
        {"DataLength@1| PreviewWidth@2|PreviewHeight@3|", unusable},
        {"DataLength@1|previewwidth@2|PreviewHeight@3|", unusable},
        {"", unusable},
        {"DataLength|PreviewWidth@2|PreviewHeight@3|", unusable},
        // Culture-style integers: white space and a plus sign, leading zeros.
        {"DataLength@ +5 |PreviewWidth@0640|PreviewHeight@0|", H{5, 640, 0}},
        // The length is any unsigned 32-bit number; the sizes are any signed ones.
        {"DataLength@-5|PreviewWidth@1|PreviewHeight@1|", unusable},
        {"DataLength@1|PreviewWidth@-1|PreviewHeight@-2147483648|",
         H{1, -1, std::numeric_limits<int32_t>::min()}},
        {"DataLength@1|PreviewWidth@-0|PreviewHeight@ -0 |", H{1, 0, 0}},
        {"DataLength@1|PreviewWidth@+7|PreviewHeight@1|", H{1, 7, 1}},
        {"DataLength@1|PreviewWidth@ |PreviewHeight@1|", unusable},
        {"DataLength@1|PreviewWidth@1|PreviewHeight@1.5|", unusable},
        {"DataLength@0x10|PreviewWidth@1|PreviewHeight@1|", unusable},
        {"DataLength@2147483647|PreviewWidth@2147483647|PreviewHeight@1|",
         H{2147483647u, 2147483647, 1}},
        // Too many bytes to receive, but the sizes still count: the receiver drops the frame.
        {"DataLength@4294967295|PreviewWidth@1|PreviewHeight@1|", H{4294967295u, 1, 1}},
        {"DataLength@4294967296|PreviewWidth@1|PreviewHeight@1|", unusable},
        {"DataLength@1|PreviewWidth@2147483648|PreviewHeight@1|", unusable},
        {"DataLength@1|PreviewWidth@99999999999999999999|PreviewHeight@1|", unusable},
        {"DataLength@1|PreviewWidth@1|PreviewHeight@\xD9\xA3|", unusable},
    };
    for (const auto& row : rows)
        EXPECT_EQ(H::Read(row.value), row.header) << row.value;
}

TEST(StatusLine, BuildsTheCaptureResponse) {
    EXPECT_EQ(StatusLine::Build("Photo saved"),
              "2002:::3005:::1007:::Photo saved:::-100027:::4002:::\r\n");
    // The two fields after the value differ from those of the built line, and the command still
    // counts as a status line.
    auto command = *BluetoothServiceHelper::ParseCommand("2002:::3005:::1007:::x:::1:::2:::");
    EXPECT_TRUE(StatusLine::IsStatusLine(command));
    command.Name = BluetoothServiceEnum::CommandName::CAMERA_ACTION_CONTROL_MODE;
    EXPECT_FALSE(StatusLine::IsStatusLine(command));
}

// The prefix and the word after it match in any letter case. "recording" shows the third '@' part
// and ignores later ones; an unknown word such as "pause" leaves the whole value as the text.
TEST(StatusLine, TextToShow) {
    struct Row {
        std::string value;
        // nullopt and "" are distinct results: "recording" without a third part gives the first,
        // "recording@" the second.
        std::optional<std::string> shown;
    };
    const Row rows[] = {
        {"Photo saved", "Photo saved"},
        {"", ""},
        {"videostatus@recording@00:12", "00:12"},
        {"VideoStatus@Recording@00:12@extra", "00:12"},
        {"videostatus@recording@", ""},
        {"videostatus@recording", std::nullopt},
        {"videostatus@START", "Starting video recording..."},
        {"VIDEOSTATUS@start@whatever", "Starting video recording..."},
        {"videostatus@stop", "Stopping video recording..."},
        {"videostatus@pause", "videostatus@pause"},
        {"videostatus@", "videostatus@"},
        {"videostatus", "videostatus"},
        {"xvideostatus@start", "xvideostatus@start"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(StatusLine::TextToShow(row.value), row.shown) << row.value;
}

TEST(TouchFocusLine, SwitchedOffOnA480By360Element) {
    EXPECT_EQ(TouchFocusLine::Build(240, 180, 480, 360, BluetoothServiceEnum::TouchFocusMode::Off),
              "FOCUSING:::240:::180:::480:::360:::Off:::\r\n");
    // The separator replaces the decimal point only, so 480 stays as it is. In the next case the
    // separator is one character of two bytes, yet a single '?' goes out.
    EXPECT_EQ(TouchFocusLine::Build(12.5, 0.1, 480, 360.75,
                                    BluetoothServiceEnum::TouchFocusMode::On, ","),
              "FOCUSING:::12,5:::0,1:::480:::360,75:::On:::\r\n");
    // A separator outside ASCII goes out as '?', as in a command line.
    EXPECT_EQ(
        TouchFocusLine::Build(12.5, 1, 2, 3, BluetoothServiceEnum::TouchFocusMode::On, "\xD9\xAB"),
        "FOCUSING:::12?5:::1:::2:::3:::On:::\r\n");
}

// Plain notation holds from 0.0001 up to below 1e15; outside that range an exponent with a sign
// and at least two digits is used, as in 1E-05.
TEST(TouchFocusLine, NumbersAreShortestRoundTrip) {
    struct Row {
        double value;
        std::string text;
    };
    const Row rows[] = {
        {0, "0"},
        {240, "240"},
        {-3, "-3"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {2.0 / 3 * 480, "320"},
        {123.456, "123.456"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {100000, "100000"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {1.5e300, "1.5E+300"},
        {5e-324, "5E-324"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TouchFocusLine::FormatNumber(row.value), row.text) << row.text;
    // Every written number reads back as the same double.
    for (double v : {0.1, 1.0 / 3, 479.99999999999994, 1e-5, 6.02214076e23, 1234.5678}) {
        // Compared exactly, not approximately: 479.99999999999994 is the double just below 480,
        // and 15 digits would round it to 480.
        EXPECT_EQ(std::stod(TouchFocusLine::FormatNumber(v)), v);
    }
}

TEST(TouchFocusLine, ItIsAnsweredBadByThisSystemsCameraEnd) {
    const auto line = TouchFocusLine::Build(1, 2, 3, 4, BluetoothServiceEnum::TouchFocusMode::On);
    // The parse result goes in unchecked, so a refusal by either step satisfies this test.
    EXPECT_FALSE(BluetoothServiceHelper::IsCommandDataValid(
        BluetoothServiceHelper::ParseCommand(std::string_view(line).substr(0, line.size() - 2))));
}

TEST(SdpServiceNameRecord, TwentyFourBytes) {
    const auto record = SdpServiceNameRecord::Build();
    // 0x25 is the SDP descriptor of a text string with a one-byte length; 0x16 is that length, 22,
    // which makes 24 bytes with the two in front.
    std::vector<uint8_t> expected = {0x25, 0x16};
    // Looping over a std::string leaves out the literal's terminating zero.
    for (char c : std::string("Bluetooth Chat Service"))
        expected.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(record, expected);
    EXPECT_EQ(record.size(), 24u);

    EXPECT_TRUE(SdpServiceNameRecord::IsAcceptable(record));
    const std::vector<uint8_t> otherName = {0x25, 0x03, 'a', 'b', 'c'};
    EXPECT_TRUE(SdpServiceNameRecord::IsAcceptable(otherName));
    // The same name under a 16-bit length is a valid SDP string, yet it is refused: only the
    // one-byte length form is accepted.
    const std::vector<uint8_t> longForm = {0x26, 0x00, 0x03, 'a', 'b', 'c'};
    EXPECT_FALSE(SdpServiceNameRecord::IsAcceptable(longForm));
    EXPECT_FALSE(SdpServiceNameRecord::IsAcceptable({}));
}

} // namespace
} // namespace pivora
