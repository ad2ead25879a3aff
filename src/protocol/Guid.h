#pragma once
// A 128-bit service id in its usual text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
// An immutable value, safe to share between threads; the link layer converts it to its own type.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pivora {

class Guid {
public:
    constexpr Guid() = default;
    constexpr explicit Guid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Accepts exactly the 36-character hyphenated form, hex digits in either case.
    static constexpr std::optional<Guid> Parse(std::string_view text);

    // The 16 bytes in text order (the first byte is the first two hex digits).
    constexpr const std::array<uint8_t, 16>& Bytes() const { return bytes_; }
    // Upper-case hyphenated form.
    std::string ToString() const;

    constexpr bool operator==(const Guid&) const = default;

private:
    static constexpr int hexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::array<uint8_t, 16> bytes_{};
};

constexpr std::optional<Guid> Guid::Parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[out++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return Guid(bytes);
}

} // namespace pivora
