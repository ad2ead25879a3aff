#pragma once
// UTF-8 decoding with the replacement rule of common decoders: each maximal ill-formed
// subsequence (a stray byte, a truncated or overlong sequence, a surrogate, a value past
// U+10FFFF) becomes one U+FFFD. Stateless; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace pivora {

struct Utf8 {
    static constexpr char32_t ReplacementCharacter = 0xFFFD;

    // Decodes the code point at pos and moves pos past it; pos must be < bytes.size().
    static char32_t Decode(std::string_view bytes, std::size_t& pos);

    // The bytes decoded and encoded again: valid UTF-8 passes unchanged, every ill-formed
    // subsequence becomes EF BF BD.
    static std::string Sanitize(std::string_view bytes);

    // One byte per code point: ASCII stays, every other code point (U+FFFD included)
    // becomes '?'.
    static std::string ToAscii(std::string_view bytes);
    static void AppendAscii(std::string& out, std::string_view bytes);
};

} // namespace pivora
