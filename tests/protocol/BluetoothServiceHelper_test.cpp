/*
 * Checks the text form of a command in both directions, together with the small readers used on
 * its fields. BuildRemoteCommand writes six fields, each followed by ":::", and ends the line with
 * CR LF; ParseCommand takes such a line without that ending. Parsing has two separate outcomes:
 * there may be no command at all, or there may be one that IsCommandDataValid then accepts or
 * rejects. The tables run each line through both steps and compare the fields, including those
 * that parsing never reached.
 */
#include "protocol/BluetoothServiceHelper.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace std::string_literals;

namespace pivora {
namespace {

using E = BluetoothServiceEnum;
using H = BluetoothServiceHelper;

TEST(BuildRemoteCommand, CaptureModeRequestRoundTrips) {
    const CommandData request(E::CommandType::CAMERA_PARAM, E::CommandName::PARAM_CAPTURE_MODE,
                              E::CommandMode::REQUEST_CHANGE, "photo", E::CommonCommandValue::NONE,
                              E::ResponseCode::NONE);
    const auto line = H::BuildRemoteCommand(request);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "2001:::3011:::1001:::photo:::-100003:::4000:::\r\n");

    // Cuts off the CR LF, which is not part of what ParseCommand expects. The ":::" after 4000
    // leaves an empty seventh element, and that is ignored.
    const auto parsed = H::ParseCommand(std::string_view(*line).substr(0, line->size() - 2));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, request);
    EXPECT_TRUE(H::IsCommandDataValid(parsed));
}

TEST(BuildRemoteCommand, ThreeFormsAgreeAndExtremesAreWrittenPlainly) {
    EXPECT_EQ(H::BuildRemoteCommand(E::CommandType::CAMERA_ACTION,
                                    E::CommandName::CAMERA_ACTION_CAPTURE,
                                    E::CommandMode::REQUEST_ACTION, "none",
                                    E::CommonCommandValue::START, E::ResponseCode::NONE),
              H::BuildRemoteCommand(2002, 3005, 1002, "none", -100007, 4000));
    // Numbers are written as they are, without a range check. The empty value leaves two
    // separators touching, which gives the six colons between -1 and 0.
    EXPECT_EQ(H::BuildRemoteCommand(INT32_MIN, INT32_MAX, -1, "", 0, 7),
              "-2147483648:::2147483647:::-1::::::0:::7:::\r\n");
}

// Replacement counts characters, not bytes: the two bytes of é become one "?", so "café" goes out
// as four bytes. A stray or cut-off sequence also costs a single "?". ASCII passes unchanged.
TEST(BuildRemoteCommand, NonAsciiValueBecomesOneQuestionMarkPerCharacter) {
    struct Row {
        std::string value;
        std::string sent;
    };
    const Row rows[] = {
        {"caf\xC3\xA9", "caf?"}, // é, two bytes in UTF-8
        {"\xE2\x82\xAC"
         "5",
         "?5"},                      // €, three bytes
        {"\xF0\x9F\x93\xB7!", "?!"}, // a four-byte emoji
        {"a\xFF"
         "b",
         "a?b"},                                        // a byte that is no UTF-8 at all
        {"\xE2\x82", "?"},                              // truncated sequence
        {"tab\tand\r\nnewline", "tab\tand\r\nnewline"}, // ASCII control characters pass
    };
    for (const auto& row : rows) {
        EXPECT_EQ(H::BuildRemoteCommand(2002, 3005, 1007, row.value, -100027, 4002),
                  "2002:::3005:::1007:::" + row.sent + ":::-100027:::4002:::\r\n")
            << row.value;
    }
}

// present and valid are separate because a line can yield a command that is still rejected: "OK"
// gives one of type -1. A row without a command leaves expected empty, and it is not compared.
struct ParseRow {
    std::string line;
    bool present;
    bool valid;
    CommandData expected; // checked when present
};

// Builds the expected command from just the fields a row gets to read. The defaults are the values
// CommandData::Clear leaves behind, so with(2002, 3005) describes a line whose parsing stopped
// after the name.
CommandData with(int32_t type, int32_t name = 3035, int32_t mode = 1012, std::string value = "",
                 int32_t common = -100011, int32_t code = 4000) {
    // The casts keep numbers that have no enumerator, such as the type 99999.
    return CommandData(E::CommandType(type), E::CommandName(name), E::CommandMode(mode),
                       std::move(value), E::CommonCommandValue(common), E::ResponseCode(code));
}

// The type field follows its own rule. Up to five plain digits are read, and a sign or blank gives
// -1 while the later fields are still parsed; the longer first fields here, "FOCUSING" and
// "123456", give no command at all. A bad name, mode or number instead ends the parsing. A command
// is rejected when its type or its name is -1.
TEST(ParseCommand, Table) {
    // Separators are matched from the left. "2002::::3005" splits into "2002" and ":3005", which
    // is no integer, so the name keeps 3035. The name 2147483648 overflows and also keeps 3035, so
    // that line stays valid, while a name of -1 is read and makes its line invalid.
    const ParseRow rows[] = {
        {"2002", true, true, with(2002)},
        {"OK", true, false, with(-1)},
        {"BAD", true, false, with(-1)},
        {"", true, false, with(-1)},
        {"FOCUSING:::240:::180:::480:::360:::Off:::", false, false, {}},
        {"123456:::3000", false, false, {}},
        {"99999:::3000", true, true, with(99999, 3000)},
        {"00042:::3000", true, true, with(42, 3000)},
        {"+2002:::3005", true, false, with(-1, 3005)},
        {"-2002:::3005", true, false, with(-1, 3005)},
        {"20 02:::3005", true, false, with(-1, 3005)},
        {" 2002:::3005", true, false, with(-1, 3005)},
        // Stops at the first bad field: later fields keep their cleared values.
        {"2002:::x:::1007:::v:::1:::2:::", true, true, with(2002)},
        {"2002:::3005:::x:::v:::1:::2:::", true, true, with(2002, 3005)},
        {"2002:::3005:::1007:::v:::x:::2:::", true, true, with(2002, 3005, 1007, "v")},
        {"2002:::3005:::1007:::v:::1:::x:::", true, true, with(2002, 3005, 1007, "v", 1)},
        {"2002:::3005:::1007:::v:::1", true, true, with(2002, 3005, 1007, "v", 1)},
        {"2002:::3005:::1007", true, true, with(2002, 3005, 1007)},
        // Other fields read as the culture's integers: white space, sign, leading zeros.
        {"2002::: +3005 :::\t-1007:::v::: -0 :::0004002", true, true,
         with(2002, 3005, -1007, "v", 0, 4002)},
        {"2002:::-1:::1007", true, false, with(2002, -1, 1007)},
        {"2002:::2147483648:::1007", true, true, with(2002)},
        {"2002:::-2147483648:::1007", true, true, with(2002, INT32_MIN, 1007)},
        {"2002:::3005:::1007:::v:::1:::2:::extra:::fields", true, true,
         with(2002, 3005, 1007, "v", 1, 2)},
        // An unescaped ":::" inside Value shifts the later fields.
        {"2002:::3005:::1007:::a:::b:::-100027:::4002:::", true, true, with(2002, 3005, 1007, "a")},
        // Adjacent separators are an empty element, not one long separator.
        {"2002::::3005", true, true, with(2002)},
        {"2002:::::::::-3:::4", true, true, with(2002)},
    };
    for (const auto& row : rows) {
        const auto parsed = H::ParseCommand(row.line);
        ASSERT_EQ(parsed.has_value(), row.present) << row.line;
        // Also called when there is no command, which must count as invalid.
        EXPECT_EQ(H::IsCommandDataValid(parsed), row.valid) << row.line;
        if (parsed) {
            EXPECT_EQ(*parsed, row.expected) << row.line;
        }
    }
}

TEST(ParseCommand, ReceivedBytesStayAsTheyAre) {
    // The s suffix keeps all five bytes; a plain literal would end at the embedded zero. Received
    // bytes are not replaced, unlike on sending, where anything outside ASCII becomes "?".
    const std::string value = "\xE9\xC3\xA9\x00\xFF"s;
    const auto parsed = H::ParseCommand("2002:::3005:::1007:::" + value + ":::0:::0:::");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Value, value);
}

// Blanks around the number and a leading sign are accepted, but not a blank between sign and
// digits. The exception tells the two failures apart: invalid_argument for text that is no
// integer, out_of_range for one that does not fit, such as 2147483648, one above the int32
// maximum.
TEST(KeyReaders, StringFormsReadSignedIntegersOrThrow) {
    EXPECT_EQ(H::GetCommandNameKey(" 3047 "), E::CommandName::PREVIEW_INFO);
    EXPECT_EQ(H::GetCommandModeKey("+1001"), E::CommandMode::REQUEST_CHANGE);
    EXPECT_EQ(H::GetCommonCommandValueKey("-100003"), E::CommonCommandValue::NONE);
    EXPECT_EQ(H::GetResponseCodeKey("4000"), E::ResponseCode::NONE);
    EXPECT_EQ(static_cast<int32_t>(H::GetCommandNameKey("3040")), 3040);

    EXPECT_THROW(H::GetCommandNameKey(""), std::invalid_argument);
    EXPECT_THROW(H::GetCommandModeKey("x"), std::invalid_argument);
    EXPECT_THROW(H::GetCommandModeKey("- 5"), std::invalid_argument);
    EXPECT_THROW(H::GetResponseCodeKey("1e3"), std::invalid_argument);
    EXPECT_THROW(H::GetCommonCommandValueKey("2147483648"), std::out_of_range);
    EXPECT_THROW(H::GetCommonCommandValueKey("-2147483649"), std::out_of_range);
}

// The type reader answers NA where the other string readers throw, even for a number that is too
// large. The overloads taking an integer are plain conversions and keep any value, 12345 and -7
// included.
TEST(KeyReaders, TypeKeyIsPlainDigitsOrNa) {
    EXPECT_EQ(H::GetCommandTypeKey("2008"), E::CommandType::PREVIEW);
    EXPECT_EQ(H::GetCommandTypeKey(""), E::CommandType::NA);
    EXPECT_EQ(H::GetCommandTypeKey("-1"), E::CommandType::NA);
    EXPECT_EQ(H::GetCommandTypeKey("99999999999"), E::CommandType::NA);
    EXPECT_EQ(static_cast<int32_t>(H::GetCommandTypeKey(12345)), 12345);
    EXPECT_EQ(static_cast<int32_t>(H::GetResponseCodeKey(-7)), -7);
}

TEST(TextHelpers, FindValueFromListAndIsNumeric) {
    const std::vector<std::string> list = {"DataLength@5", "PreviewWidth@", "PreviewWidth@9", ""};
    // The bare "PreviewWidth@" is returned, not the "PreviewWidth@9" behind it. No match and an
    // empty list both give an empty string.
    EXPECT_EQ(H::FindValueFromList(list, "PreviewWidth@"), "PreviewWidth@");
    EXPECT_EQ(H::FindValueFromList(list, "PreviewHeight@"), "");
    EXPECT_EQ(H::FindValueFromList({}, "DataLength@"), "");

    // Empty text counts as numeric because it has no character that is not a digit. A caller about
    // to convert the text has to check for emptiness itself.
    EXPECT_TRUE(H::IsNumeric(""));
    EXPECT_TRUE(H::IsNumeric("0123456789"));
    EXPECT_FALSE(H::IsNumeric("12a"));
    EXPECT_FALSE(H::IsNumeric("-1"));
    EXPECT_FALSE(H::IsNumeric("\xD9\xA3")); // a non-ASCII digit
}

} // namespace
} // namespace pivora
