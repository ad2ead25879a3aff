#include "protocol/LineAssembler.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace pivora {
namespace {

// What the assembler made of a stream: each complete line, or "<too long>".
std::vector<std::string> assemble(LineAssembler& assembler, std::string_view bytes) {
    std::vector<std::string> out;
    while (!bytes.empty()) {
        const auto step = assembler.Feed(bytes);
        bytes.remove_prefix(step.consumed);
        if (step.result == LineAssembler::Result::Line)
            out.emplace_back(assembler.Line());
        else if (step.result == LineAssembler::Result::TooLong)
            out.emplace_back("<too long>");
    }
    return out;
}

std::vector<std::string> assemble(std::string_view bytes) {
    LineAssembler assembler;
    return assemble(assembler, bytes);
}

TEST(LineAssembler, WireTable) {
    struct Row {
        std::string wire;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"OK\r\n", {"OK"}},
        {"BAD\r\nbad\r\n", {"BAD", "bad"}},
        {"\r\n", {""}},
        {"   \t \r\n", {""}},
        {"no end", {}},
        {"\r\n\r\n", {"", ""}},
        // A lone LF or CR is part of the line.
        {"a\nb\r\n", {"a\nb"}},
        {"a\rb\r\n", {"a\rb"}},
        {"a\r\r\n", {"a"}},
        {"\n\r\r\n", {""}},
        // Trimmed at both ends, including 0x85 and 0xA0; inner white space stays.
        {" \x0B\x0C\xA0\x85 2002:::3005 \xA0\x85\t\r\n", {"2002:::3005"}},
        {"a \xA0 b\r\n", {"a \xA0 b"}},
        // Bytes are characters one to one: 0xE9 stays a single byte, UTF-8 stays two.
        {"\xE9\r\n", {"\xE9"}},
        {"\xC3\xA9\r\n", {"\xC3\xA9"}},
        {"a\0b\r\n"s, {"a\0b"s}},
        // Only the first CR LF ends a line; a payload-like CR LF run gives empty lines.
        {"x\r\n\r\n\r\ny\r\n", {"x", "", "", "y"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(assemble(row.wire), row.lines) << testing::PrintToString(row.wire);
}

TEST(LineAssembler, StopsRightAfterTheLineSoAPayloadStaysWithTheCaller) {
    LineAssembler assembler;
    const std::string wire =
        "2008:::3047:::1008:::DataLength@4|:::-100003:::4000:::\r\n\xFF\xD8\r\n";
    const auto step = assembler.Feed(wire);
    ASSERT_EQ(step.result, LineAssembler::Result::Line);
    EXPECT_EQ(wire.substr(step.consumed), "\xFF\xD8\r\n");
    EXPECT_FALSE(assembler.HasPartialLine());
}

TEST(LineAssembler, ValidStreamSplitAtEveryOffsetGivesTheSameLines) {
    const std::string stream = " 2001:::3011:::1001:::photo:::-100003:::4000:::\r\n"
                               "\r\n"
                               "OK\r\n"
                               "a\nb\rc\r\r\n"
                               "\xA0\x85 bad \r\n"
                               "2008:::3047:::1008:::DataLength@0|PreviewWidth@320|:::-1:::2:::\r\n"
                               "\r\n\r\n";
    const auto whole = assemble(stream);
    ASSERT_EQ(whole.size(), 8u);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        LineAssembler assembler;
        auto lines = assemble(assembler, std::string_view(stream).substr(0, cut));
        const auto rest = assemble(assembler, std::string_view(stream).substr(cut));
        lines.insert(lines.end(), rest.begin(), rest.end());
        EXPECT_EQ(lines, whole) << "cut at " << cut;
    }
    // And one byte at a time, as the read loops receive them.
    LineAssembler assembler;
    std::vector<std::string> lines;
    for (char byte : stream) {
        if (assembler.Push(byte) == LineAssembler::Result::Line)
            lines.emplace_back(assembler.Line());
    }
    EXPECT_EQ(lines, whole);
}

TEST(LineAssembler, LimitIsInclusiveAndALongerLineIsDroppedOnce) {
    const std::size_t max = LineAssembler::MaxLineLength;
    const std::string atLimit(max, 'x');
    const std::string pastLimit(max + 1, 'x');

    EXPECT_EQ(assemble(atLimit + "\r\nOK\r\n"), (std::vector<std::string>{atLimit, "OK"}));
    EXPECT_EQ(assemble(pastLimit + "\r\nOK\r\n"), (std::vector<std::string>{"<too long>", "OK"}));
    // The CR of the line end does not count, even when it alone crosses the limit.
    EXPECT_EQ(assemble(atLimit + "\r"), (std::vector<std::string>{}));
    EXPECT_EQ(assemble(atLimit + "\rx\r\n"), (std::vector<std::string>{"<too long>"}));
    // Trimming comes after the limit: the peer's bytes are what is bounded.
    EXPECT_EQ(assemble(std::string(max - 1, ' ') + "ab\r\n"),
              (std::vector<std::string>{"<too long>"}));

    // Past the limit nothing more is held, however long the peer goes on.
    LineAssembler assembler;
    const std::string block(4096, 'y');
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(assembler.Feed(block).result, LineAssembler::Result::NeedMore);
    EXPECT_TRUE(assembler.HasPartialLine());
    // A CR LF split across two blocks while dropping still ends the long line.
    EXPECT_EQ(assembler.Feed("zz\r").result, LineAssembler::Result::NeedMore);
    EXPECT_EQ(assembler.Feed("\n").result, LineAssembler::Result::TooLong);
    EXPECT_EQ(assemble(assembler, "bad\r\n"), (std::vector<std::string>{"bad"}));
}

TEST(LineAssembler, LongLineAtEverySplitOffsetNearTheLimit) {
    const std::size_t max = LineAssembler::MaxLineLength;
    for (std::size_t length : {max - 1, max, max + 1, max + 2}) {
        const std::string stream = std::string(length, 'q') + "\r\nOK\r\n";
        const auto expected = length <= max
                                  ? std::vector<std::string>{std::string(length, 'q'), "OK"}
                                  : std::vector<std::string>{"<too long>", "OK"};
        for (std::size_t cut = length - 2; cut <= length + 3; ++cut) {
            LineAssembler assembler;
            auto lines = assemble(assembler, std::string_view(stream).substr(0, cut));
            const auto rest = assemble(assembler, std::string_view(stream).substr(cut));
            lines.insert(lines.end(), rest.begin(), rest.end());
            EXPECT_EQ(lines, expected) << "length " << length << " cut " << cut;
        }
    }
}

} // namespace
} // namespace pivora
