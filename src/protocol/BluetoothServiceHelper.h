#pragma once
// The command-line codec: a CommandData to the bytes of one line and one received line back.
// Stateless and reentrant: the UI thread and the server's pool thread call it at once.
// Nothing throws out of the build and parse operations; only the string key readers throw,
// std::invalid_argument for a text that is no integer, std::out_of_range for one too large.

#include "protocol/CommandData.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pivora {

class BluetoothServiceHelper {
public:
    static constexpr std::string_view Separator = ":::";

    BluetoothServiceHelper();

    // Six fields each followed by ":::", then "\r\n". Codes in decimal, Value as ASCII with one
    // '?' per non-ASCII code point (Value is taken as UTF-8). None only if memory runs out.
    static std::optional<std::string> BuildRemoteCommand(const CommandData& data);
    static std::optional<std::string>
    BuildRemoteCommand(CommandData::CommandType commandType, CommandData::CommandName commandName,
                       CommandData::CommandMode commandMode, std::string_view commandValue,
                       CommandData::CommonCommandValue commonValue,
                       CommandData::ResponseCode responseCode);
    static std::optional<std::string> BuildRemoteCommand(int32_t commandType, int32_t commandName,
                                                         int32_t commandMode,
                                                         std::string_view commandValue,
                                                         int32_t commonValue, int32_t responseCode);

    // One received, trimmed line. None only when the first field is longer than five
    // characters; otherwise the command as far as the fields could be read, the rest at their
    // Clear() values.
    static std::optional<CommandData> ParseCommand(std::string_view message);

    static bool IsCommandDataValid(const CommandData& data);
    static bool IsCommandDataValid(const std::optional<CommandData>& data);

    // The first element that begins with key, or "".
    static std::string FindValueFromList(std::span<const std::string> list, std::string_view key);
    // True when every character is '0' to '9'; true for "".
    static bool IsNumeric(std::string_view value);

    // NA for an empty text or one with any character other than '0' to '9' (or too large).
    static CommandData::CommandType GetCommandTypeKey(std::string_view commandType);
    static CommandData::CommandType GetCommandTypeKey(int32_t commandType);
    static CommandData::CommandName GetCommandNameKey(int32_t commandName);
    static CommandData::CommandMode GetCommandModeKey(int32_t commandMode);
    static CommandData::CommonCommandValue GetCommonCommandValueKey(int32_t commandValue);
    static CommandData::ResponseCode GetResponseCodeKey(int32_t responseCode);

    // Throw std::invalid_argument or std::out_of_range.
    static CommandData::CommandName GetCommandNameKey(std::string_view commandName);
    static CommandData::CommandMode GetCommandModeKey(std::string_view commandMode);
    static CommandData::CommonCommandValue GetCommonCommandValueKey(std::string_view commandValue);
    static CommandData::ResponseCode GetResponseCodeKey(std::string_view responseCode);

    static CommandData GetNewCommandData();
    static CommandData CloneCommandData(const CommandData& org);

private:
    std::vector<std::string> spliter;
};

} // namespace pivora
