#pragma once
// How every text line goes on the stream: the bytes are read as UTF-8 text, "\r\n" is appended
// unless the text already ends with it, and the text is written as UTF-8. Bytes that are no
// valid UTF-8 are sent as U+FFFD (EF BF BD), one per ill-formed subsequence, as a decoder
// would read them. Stateless; any thread.

#include <string>
#include <string_view>

namespace pivora {

struct TextLine {
    static std::string ForSending(std::string_view text);
};

} // namespace pivora
