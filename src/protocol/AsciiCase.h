#pragma once
// Letter-case-insensitive comparison of received text against our fixed ASCII words. Received
// bytes are characters U+0000 to U+00FF, and none outside A-Z lower-cases to an ASCII letter,
// so folding A-Z alone is the whole rule. Stateless; any thread.

#include <cstddef>
#include <string_view>

namespace pivora {

struct AsciiCase {
    static constexpr char ToLower(char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }

    // lower must be in lower case.
    static constexpr bool Equals(std::string_view text, std::string_view lower) {
        if (text.size() != lower.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (ToLower(text[i]) != lower[i])
                return false;
        }
        return true;
    }

    static constexpr bool StartsWith(std::string_view text, std::string_view lower) {
        return text.size() >= lower.size() && Equals(text.substr(0, lower.size()), lower);
    }
};

} // namespace pivora
