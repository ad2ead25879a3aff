#pragma once
// The header line of a preview frame: its Value lists the payload length and the frame size as
// "DataLength@n|PreviewWidth@w|PreviewHeight@h|". The payload (n bytes) and the trailer follow.
// Stateless builders and reader; any thread.

#include "protocol/CommandData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pivora {

struct PreviewFrameHeader {
    static constexpr std::string_view DataLengthKey = "DataLength@";
    static constexpr std::string_view WidthKey = "PreviewWidth@";
    static constexpr std::string_view HeightKey = "PreviewHeight@";
    static constexpr std::string_view Trailer = "\r\n\r\n";

    // Stand for an empty number text.
    static constexpr uint32_t DefaultDataLength = 0;
    static constexpr int32_t DefaultWidth = 320;
    static constexpr int32_t DefaultHeight = 240;

    // Any unsigned 32-bit count: a receiver that cannot take that many bytes still takes the
    // sizes, then drops the frame.
    uint32_t DataLength = DefaultDataLength;
    int32_t Width = DefaultWidth;
    int32_t Height = DefaultHeight;

    bool operator==(const PreviewFrameHeader&) const = default;

    static std::string BuildValue(uint32_t dataLength, uint32_t width, uint32_t height);
    // The whole header command line with its CR LF; none only if memory runs out.
    static std::optional<std::string> BuildLine(uint32_t dataLength, uint32_t width,
                                                uint32_t height);

    // PREVIEW, PREVIEW_INFO, RESPONSE_VALUES_LIST: a header, as opposed to a size request.
    static bool IsHeader(const CommandData& command);

    // None when a key is missing, the length is no unsigned 32-bit decimal integer, or a size
    // is no signed one: the frame is unusable. Item order does not matter and
    // other items are ignored.
    static std::optional<PreviewFrameHeader> Read(std::string_view value);
};

} // namespace pivora
