#include "protocol/StatusLine.h"

#include "protocol/BluetoothServiceHelper.h"

namespace pivora {

namespace {

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// The index-th part of text split at every '@'.
std::optional<std::string_view> part(std::string_view text, std::size_t index) {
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
    if (value.size() < prefix.size() || !equalsIgnoringCase(value.substr(0, prefix.size()), prefix))
        return std::string(value);
    const auto word = *part(value, 1);
    if (equalsIgnoringCase(word, "start"))
        return "Starting video recording...";
    if (equalsIgnoringCase(word, "stop"))
        return "Stopping video recording...";
    if (equalsIgnoringCase(word, "recording")) {
        const auto elapsed = part(value, 2);
        if (!elapsed)
            return std::nullopt;
        return std::string(*elapsed);
    }
    return std::string(value);
}

} // namespace pivora
