/*
 * Cleans the text first, then tests its ending, so an existing terminator is not doubled.
 */
#include "protocol/TextLine.h"

#include "protocol/AppShared.h"
#include "protocol/Utf8.h"

namespace pivora {

std::string TextLine::ForSending(std::string_view text) {
    std::string bytes = Utf8::Sanitize(text);
    if (!bytes.ends_with(AppShared::MSG_TERMINATOR))
        bytes += AppShared::MSG_TERMINATOR;
    return bytes;
}

} // namespace pivora
