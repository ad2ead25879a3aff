#pragma once
// Cuts received bytes into lines: a line is complete on CR LF only (a lone CR or LF is part of
// the line), then trimmed. Bytes map one to one to characters, with no UTF-8 decoding.
// One per connection, used by that connection's read loop only.

#include <cstddef>
#include <string>
#include <string_view>

namespace pivora {

class LineAssembler {
public:
    // Longest line content, in bytes before its CR LF. A preview header is under 100 bytes; the
    // rest of the room is for status texts. A longer line is dropped up to its CR LF and reported
    // once as TooLong, so a peer that never ends a line cannot make us hold more than this.
    static constexpr std::size_t MaxLineLength = 64 * 1024;

    enum class Result { NeedMore, Line, TooLong };

    struct FeedResult {
        Result result;
        // Bytes taken; the rest (a preview payload, say) stays with the caller.
        std::size_t consumed;
    };

    // Takes bytes up to and including the CR LF that completes a line, or all of them.
    FeedResult Feed(std::string_view bytes);
    Result Push(char byte) { return Feed(std::string_view(&byte, 1)).result; }

    // The trimmed line of the last Line result; valid until the next Feed or Push.
    std::string_view Line() const { return line_; }

    // True while bytes of an unfinished line (or of a too-long one being dropped) are held.
    bool HasPartialLine() const { return discarding_ || (!complete_ && !buffer_.empty()); }

    // The characters that trimming removes: tab, LF, VT, FF, CR, space, U+0085 and U+00A0
    // (the last two arrive as the single bytes 0x85 and 0xA0).
    static bool IsTrimmed(char c);
    static std::string_view Trim(std::string_view text);

private:
    std::string buffer_;
    std::string_view line_;
    bool complete_ = false;
    bool discarding_ = false;
    bool lastWasCr_ = false; // while discarding: the last dropped byte was CR
};

} // namespace pivora
