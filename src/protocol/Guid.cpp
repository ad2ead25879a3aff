/*
 * Writes 16 bytes as upper-case hex, high half first, with a hyphen before bytes 4, 6, 8 and 10.
 */
#include "protocol/Guid.h"

namespace pivora {

std::string Guid::ToString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0F];
    }
    return text;
}

} // namespace pivora
