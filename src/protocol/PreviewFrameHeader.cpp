#include "protocol/PreviewFrameHeader.h"

#include "protocol/BluetoothServiceHelper.h"
#include "protocol/DecimalText.h"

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

// The number text of the item with key: what follows the first '@' up to the next '@' or the
// end. None when no item has the key; "" stands for the key's default.
std::optional<std::string_view> numberText(std::string_view value, std::string_view key) {
    const auto item = findItem(value, key);
    if (!item)
        return std::nullopt;
    const auto text = item->substr(item->find('@') + 1);
    return text.substr(0, text.find('@'));
}

std::optional<uint32_t> readCount(std::string_view value, std::string_view key, uint32_t fallback) {
    const auto text = numberText(value, key);
    if (!text)
        return std::nullopt;
    return text->empty() ? fallback : DecimalText::ParseUInt32(*text);
}

// Any signed number, negative ones too: the frame is still read by its length, so the stream
// stays in step, and the display drops a size it cannot show.
std::optional<int32_t> readSize(std::string_view value, std::string_view key, int32_t fallback) {
    const auto text = numberText(value, key);
    if (!text)
        return std::nullopt;
    return text->empty() ? fallback : DecimalText::ParseInt32(*text);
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
    const auto dataLength = readCount(value, DataLengthKey, DefaultDataLength);
    const auto width = readSize(value, WidthKey, DefaultWidth);
    const auto height = readSize(value, HeightKey, DefaultHeight);
    if (!dataLength || !width || !height)
        return std::nullopt;
    return PreviewFrameHeader{*dataLength, *width, *height};
}

} // namespace pivora
