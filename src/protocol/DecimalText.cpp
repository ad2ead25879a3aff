/*
 * Converts between decimal text and 32-bit integers, independent of locale. Both parsers trim the
 * text, take off an accepted sign and leave the digits to one accumulator that works in 64 bits
 * under a caller-given limit. The append functions format into a stack buffer and add the result
 * to the caller's string.
 */
#include "protocol/DecimalText.h"

#include <charconv>

namespace pivora {

namespace {

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Digits only, at least one; stops counting once the value passes limit.
std::optional<uint64_t> parseDigits(std::string_view digits, uint64_t limit) {
    // Catches blank text and a lone sign, which would otherwise come out as 0.
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // value is at most limit before this step, and limits here stay below 2^32, so the 64-bit
        // product cannot wrap however long the text is.
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<int32_t> DecimalText::ParseInt32(std::string_view text) {
    text = trimSpaces(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const uint64_t limit = negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX};
    const auto value = parseDigits(text, limit);
    if (!value)
        return std::nullopt;
    // Negated in 64 bits because 2147483648 itself does not fit in int32_t.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(*value))
                    : static_cast<int32_t>(*value);
}

std::optional<uint32_t> DecimalText::ParseUInt32(std::string_view text) {
    text = trimSpaces(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto value = parseDigits(text, UINT32_MAX);
    if (!value)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

bool DecimalText::IsIntegerSyntax(std::string_view text) {
    text = trimSpaces(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

void DecimalText::AppendInt32(std::string& out, int32_t value) {
    // The longest output, "-2147483648", takes 11 characters, so to_chars cannot run out of room.
    char buffer[12];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void DecimalText::AppendUInt32(std::string& out, uint32_t value) {
    char buffer[12];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace pivora
