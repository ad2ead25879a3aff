#include "protocol/LineAssembler.h"

namespace pivora {

bool LineAssembler::IsTrimmed(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == ' ' || (byte >= '\t' && byte <= '\r') || byte == 0x85 || byte == 0xA0;
}

std::string_view LineAssembler::Trim(std::string_view text) {
    while (!text.empty() && IsTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

LineAssembler::FeedResult LineAssembler::Feed(std::string_view bytes) {
    if (complete_) {
        buffer_.clear();
        line_ = {};
        complete_ = false;
    }
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Only an LF can finish a line, so take the bytes up to the next one as a block.
        const auto lf = bytes.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
        const std::string_view chunk = bytes.substr(pos, end - pos);
        pos = end;
        const bool endsWithLf = chunk.back() == '\n';

        if (discarding_) {
            const bool crBefore = chunk.size() >= 2 ? chunk[chunk.size() - 2] == '\r' : lastWasCr_;
            if (endsWithLf && crBefore) {
                discarding_ = false;
                lastWasCr_ = false;
                return {Result::TooLong, pos};
            }
            lastWasCr_ = chunk.back() == '\r';
            continue;
        }

        // Room for the content at its limit plus CR LF; checked before appending, so the
        // buffer never grows past it whatever the caller's block size.
        if (buffer_.size() + chunk.size() > MaxLineLength + 2) {
            const bool crBefore = chunk.size() >= 2 ? chunk[chunk.size() - 2] == '\r'
                                                    : !buffer_.empty() && buffer_.back() == '\r';
            buffer_.clear();
            if (endsWithLf && crBefore)
                return {Result::TooLong, pos};
            discarding_ = true;
            lastWasCr_ = chunk.back() == '\r';
            continue;
        }

        buffer_.append(chunk);
        if (endsWithLf && buffer_.size() >= 2 && buffer_[buffer_.size() - 2] == '\r') {
            complete_ = true;
            line_ = Trim(std::string_view(buffer_).substr(0, buffer_.size() - 2));
            return {Result::Line, pos};
        }
    }
    return {Result::NeedMore, pos};
}

} // namespace pivora
