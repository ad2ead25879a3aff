/*
 * Decodes UTF-8 one code point at a time and rebuilds text from it, either as well-formed UTF-8 or
 * as plain ASCII. Both rebuilding paths first look for a non-ASCII byte and copy the input
 * unchanged when there is none. Otherwise they step through it with Decode, which moves the
 * caller's position at least one byte per call, so their loops end on malformed input too.
 */
#include "protocol/Utf8.h"

namespace pivora {

namespace {

bool isAscii(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Does not check cp: Decode yields neither surrogates nor values past U+10FFFF, so four bytes are
// enough.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

char32_t Utf8::Decode(std::string_view bytes, std::size_t& pos) {
    const auto byteAt = [&](std::size_t i) {
        return static_cast<unsigned char>(bytes[i]);
    };
    const unsigned char lead = byteAt(pos++);
    if (lead < 0x80)
        return lead;

    int more = 0;
    char32_t cp = 0;
    // The allowed range of the first continuation byte excludes overlongs, surrogates and
    // values past U+10FFFF, so that a bad sequence is cut where a decoder would cut it.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left to the last branch, since they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return ReplacementCharacter;
    }

    for (int i = 0; i < more; ++i) {
        if (pos >= bytes.size())
            return ReplacementCharacter;
        const unsigned char next = byteAt(pos);
        if (next < low || next > high)
            return ReplacementCharacter; // the offending byte starts the next code point
        // Only the first continuation byte has a narrowed range. For E2 82 AC, cp goes from 0x2 to
        // 0x82 to 0x20AC.
        low = 0x80;
        high = 0xBF;
        cp = (cp << 6) | (next & 0x3F);
        ++pos;
    }
    return cp;
}

std::string Utf8::Sanitize(std::string_view bytes) {
    if (isAscii(bytes))
        return std::string(bytes);
    std::string out;
    // Only a starting size: a stray byte grows to three, so the string may still have to grow.
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();)
        appendUtf8(out, Decode(bytes, pos));
    return out;
}

std::string Utf8::ToAscii(std::string_view bytes) {
    std::string out;
    AppendAscii(out, bytes);
    return out;
}

void Utf8::AppendAscii(std::string& out, std::string_view bytes) {
    if (isAscii(bytes)) {
        out += bytes;
        return;
    }
    for (std::size_t pos = 0; pos < bytes.size();) {
        const char32_t cp = Decode(bytes, pos);
        // E2 82 followed by 'A' gives "?A": the cut sequence costs one '?' and the letter
        // survives.
        out += cp < 0x80 ? static_cast<char>(cp) : '?';
    }
}

} // namespace pivora
