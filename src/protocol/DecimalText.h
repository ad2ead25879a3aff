#pragma once
// Decimal integers as the peer writes them. Parsing accepts white space (tab, LF, VT, FF, CR,
// space) before and after, an optional sign and one or more ASCII digits; anything else, or a
// value out of range, is none. Leading zeros are fine, so a long run of them is no overflow.
// Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pivora {

struct DecimalText {
    static std::optional<int32_t> ParseInt32(std::string_view text);
    // A leading '+' is accepted, a '-' is not.
    static std::optional<uint32_t> ParseUInt32(std::string_view text);
    // White space, an optional sign and digits, whatever the value.
    static bool IsIntegerSyntax(std::string_view text);

    // Minus sign for negatives, no plus sign, no grouping, no leading zeros.
    static void AppendInt32(std::string& out, int32_t value);
    static void AppendUInt32(std::string& out, uint32_t value);
};

} // namespace pivora
