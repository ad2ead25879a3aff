#include "protocol/PreviewFrameHeader.h"

#include "protocol/BluetoothServiceHelper.h"
#include "protocol/DecimalText.h"

#include <limits>

namespace pivora {

namespace {

// The first item of value (split at '|') that begins with key.
std::optional<std::string_view> findItem(std::string_view value, std::string_view key) {
    while (true) {
        const auto bar = value.find('|');
        const auto item = value.substr(0, bar);
        if (item.starts_with(key))
            return item;
        if (bar == std::string_view::npos)
            return std::nullopt;
        value.remove_prefix(bar + 1);
    }
}

// The number text is what follows the first '@' up to the next '@' or the end.
std::optional<uint32_t> readNumber(std::string_view value, std::string_view key,
                                   uint32_t fallback) {
    const auto item = findItem(value, key);
    if (!item)
        return std::nullopt;
    auto text = item->substr(item->find('@') + 1);
    text = text.substr(0, text.find('@'));
    if (text.empty())
        return fallback;
    const auto number = DecimalText::ParseUInt32(text);
    if (!number || *number > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return number;
}

} // namespace

std::string PreviewFrameHeader::BuildValue(uint32_t dataLength, uint32_t width, uint32_t height) {
    std::string value;
    value.reserve(DataLengthKey.size() + WidthKey.size() + HeightKey.size() + 3 * 11);
    value += DataLengthKey;
    DecimalText::AppendUInt32(value, dataLength);
    value += '|';
    value += WidthKey;
    DecimalText::AppendUInt32(value, width);
    value += '|';
    value += HeightKey;
    DecimalText::AppendUInt32(value, height);
    value += '|';
    return value;
}

std::optional<std::string> PreviewFrameHeader::BuildLine(uint32_t dataLength, uint32_t width,
                                                         uint32_t height) {
    try {
        return BluetoothServiceHelper::BuildRemoteCommand(
            CommandData::CommandType::PREVIEW, CommandData::CommandName::PREVIEW_INFO,
            CommandData::CommandMode::RESPONSE_VALUES_LIST, BuildValue(dataLength, width, height),
            CommandData::CommonCommandValue::NONE, CommandData::ResponseCode::NONE);
    } catch (...) {
        return std::nullopt;
    }
}

bool PreviewFrameHeader::IsHeader(const CommandData& command) {
    return command.Type == CommandData::CommandType::PREVIEW &&
           command.Name == CommandData::CommandName::PREVIEW_INFO &&
           command.Mode == CommandData::CommandMode::RESPONSE_VALUES_LIST;
}

std::optional<PreviewFrameHeader> PreviewFrameHeader::Read(std::string_view value) {
    const auto dataLength = readNumber(value, DataLengthKey, DefaultDataLength);
    const auto width = readNumber(value, WidthKey, DefaultWidth);
    const auto height = readNumber(value, HeightKey, DefaultHeight);
    if (!dataLength || !width || !height)
        return std::nullopt;
    PreviewFrameHeader header;
    header.DataLength = *dataLength;
    header.Width = static_cast<int32_t>(*width);
    header.Height = static_cast<int32_t>(*height);
    return header;
}

} // namespace pivora
