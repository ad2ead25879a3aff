/*
 * Builds and recognises the capture response that carries a status text, and turns its Value into
 * what is displayed. Type, Name and Mode must stay the same in Build and IsStatusLine, or the
 * remote would no longer recognise the line.
 */
#include "protocol/StatusLine.h"

#include "protocol/AsciiCase.h"
#include "protocol/BluetoothServiceHelper.h"

namespace pivora {

namespace {

// The index-th part of text split at every '@'.
std::optional<std::string_view> part(std::string_view text, std::size_t index) {
    // Each pass drops one part with its '@'; running out of '@' means the part does not exist,
    // which differs from an empty part.
    for (std::size_t i = 0; i < index; ++i) {
        const auto at = text.find('@');
        if (at == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(at + 1);
    }
    return text.substr(0, text.find('@'));
}

} // namespace

std::optional<std::string> StatusLine::Build(std::string_view text) {
    return BluetoothServiceHelper::BuildRemoteCommand(
        CommandData::CommandType::CAMERA_ACTION, CommandData::CommandName::CAMERA_ACTION_CAPTURE,
        CommandData::CommandMode::RESPONSE_ACTION, text, CommandData::CommonCommandValue::SUCCESS,
        CommandData::ResponseCode::SUCCESS);
}

bool StatusLine::IsStatusLine(const CommandData& command) {
    return command.Type == CommandData::CommandType::CAMERA_ACTION &&
           command.Name == CommandData::CommandName::CAMERA_ACTION_CAPTURE &&
           command.Mode == CommandData::CommandMode::RESPONSE_ACTION;
}

std::optional<std::string> StatusLine::TextToShow(std::string_view value) {
    static constexpr std::string_view prefix = "videostatus@";
    if (!AsciiCase::StartsWith(value, prefix))
        return std::string(value);
    // Safe to dereference: the matched prefix ends in '@', so part 1 exists, though it may be
    // empty.
    const auto word = *part(value, 1);
    if (AsciiCase::Equals(word, "start"))
        return "Starting video recording...";
    if (AsciiCase::Equals(word, "stop"))
        return "Stopping video recording...";
    if (AsciiCase::Equals(word, "recording")) {
        const auto elapsed = part(value, 2);
        if (!elapsed)
            return std::nullopt;
        // "videostatus@recording@00:12" gives "00:12"; a further '@' would cut the text there.
        return std::string(*elapsed);
    }
    return std::string(value);
}

} // namespace pivora
