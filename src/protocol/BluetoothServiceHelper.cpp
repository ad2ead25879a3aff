/*
 * Turns a command into one text line and a received line back into a command. The fields stand in
 * the order type, name, mode, value, common value, code; the builder ends each with the separator,
 * and the parser walks them in that order through FieldSplitter. Neither lets an exception out: a
 * failed build gives no line, a failed parse gives the fields read so far. The converters from
 * text differ: a bad type becomes NA, while the others throw.
 */
#include "protocol/BluetoothServiceHelper.h"

#include "protocol/AppShared.h"
#include "protocol/DecimalText.h"
#include "protocol/Utf8.h"

#include <stdexcept>

namespace pivora {

namespace {

// Walks the elements of a line split at every ":::", left to right, without copying.
class FieldSplitter {
public:
    // Holds only a view, so the text must outlive the splitter and the fields it returns.
    explicit FieldSplitter(std::string_view text) : rest_(text) {}

    // "a:::b" gives "a", "b", then nothing; "a:::" gives "a" and an empty field; an empty text
    // gives one empty field.
    std::optional<std::string_view> next() {
        if (done_)
            return std::nullopt;
        const auto at = rest_.find(BluetoothServiceHelper::Separator);
        if (at == std::string_view::npos) {
            // The flag, not an empty rest_, marks the end, since the last field may itself be
            // empty.
            done_ = true;
            return rest_;
        }
        const auto field = rest_.substr(0, at);
        rest_.remove_prefix(at + BluetoothServiceHelper::Separator.size());
        return field;
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

// Tells the two failures apart by exception: 2147483648 is well formed but too large, so
// out_of_range; "x" is invalid_argument.
int32_t requireInt32(std::string_view text) {
    const auto value = DecimalText::ParseInt32(text);
    if (value)
        return *value;
    if (DecimalText::IsIntegerSyntax(text))
        throw std::out_of_range("integer out of the 32-bit range");
    throw std::invalid_argument("not a decimal integer");
}

} // namespace

BluetoothServiceHelper::BluetoothServiceHelper() : spliter{std::string(Separator)} {}

std::optional<std::string> BluetoothServiceHelper::BuildRemoteCommand(const CommandData& data) {
    return BuildRemoteCommand(static_cast<int32_t>(data.Type), static_cast<int32_t>(data.Name),
                              static_cast<int32_t>(data.Mode), data.Value,
                              static_cast<int32_t>(data.CommonValue),
                              static_cast<int32_t>(data.Code));
}

std::optional<std::string> BluetoothServiceHelper::BuildRemoteCommand(
    CommandData::CommandType commandType, CommandData::CommandName commandName,
    CommandData::CommandMode commandMode, std::string_view commandValue,
    CommandData::CommonCommandValue commonValue, CommandData::ResponseCode responseCode) {
    return BuildRemoteCommand(static_cast<int32_t>(commandType), static_cast<int32_t>(commandName),
                              static_cast<int32_t>(commandMode), commandValue,
                              static_cast<int32_t>(commonValue),
                              static_cast<int32_t>(responseCode));
}

std::optional<std::string>
BluetoothServiceHelper::BuildRemoteCommand(int32_t commandType, int32_t commandName,
                                           int32_t commandMode, std::string_view commandValue,
                                           int32_t commonValue, int32_t responseCode) {
    try {
        std::string line;
        // Room for five numbers of at most 11 characters ("-2147483648") with one to spare each,
        // six separators, the value and the two terminator characters.
        line.reserve(5 * 12 + 6 * Separator.size() + commandValue.size() + 2);
        const auto number = [&](int32_t value) {
            DecimalText::AppendInt32(line, value);
            line += Separator;
        };
        number(commandType);
        number(commandName);
        number(commandMode);
        Utf8::AppendAscii(line, commandValue);
        line += Separator;
        number(commonValue);
        // The code gets a separator too, so the terminator falls into a seventh field that
        // ParseCommand never reads and the code parses as a plain number.
        number(responseCode);
        line += AppShared::MSG_TERMINATOR;
        return line;
    } catch (...) {
        return std::nullopt;
    }
}

// "2002:::3005:::1002" fills type, name and mode, then stops at the absent value; the later fields
// keep what Clear gave them.
std::optional<CommandData> BluetoothServiceHelper::ParseCommand(std::string_view message) {
    CommandData data;
    // Any failure ends the parse and keeps what was filled so far.
    try {
        FieldSplitter fields(message);
        data.Clear();

        // The first call yields a field even for an empty message, so it is used unchecked.
        const auto first = fields.next();
        // The one case that gives no command at all. Five digits reach at most 99999, so a numeric
        // type that passes fits 32 bits.
        if (first->size() > 5)
            return std::nullopt;
        // A bad type does not stop the parse: "ab:::3005" gives type NA with name 3005, which
        // IsCommandDataValid then refuses.
        data.Type = GetCommandTypeKey(*first);

        // An absent field and an unreadable number look the same to the caller; both end the
        // parse.
        const auto readInt = [&fields]() -> std::optional<int32_t> {
            const auto field = fields.next();
            return field ? DecimalText::ParseInt32(*field) : std::nullopt;
        };
        const auto name = readInt();
        if (!name)
            return data;
        data.Name = static_cast<CommandData::CommandName>(*name);
        const auto mode = readInt();
        if (!mode)
            return data;
        data.Mode = static_cast<CommandData::CommandMode>(*mode);
        // An empty value is accepted and parsing goes on; only an absent field stops it. The value
        // ends at the next separator.
        const auto value = fields.next();
        if (!value)
            return data;
        data.Value.assign(*value);
        const auto commonValue = readInt();
        if (!commonValue)
            return data;
        data.CommonValue = static_cast<CommandData::CommonCommandValue>(*commonValue);
        const auto code = readInt();
        if (!code)
            return data;
        data.Code = static_cast<CommandData::ResponseCode>(*code);
        return data;
    } catch (...) {
        return data;
    }
}

// Looks at type and name alone, so a command cut off after its name, such as "2002:::3005", still
// passes.
bool BluetoothServiceHelper::IsCommandDataValid(const CommandData& data) {
    return data.Type != CommandData::CommandType::NA && data.Name != CommandData::CommandName::NA;
}

bool BluetoothServiceHelper::IsCommandDataValid(const std::optional<CommandData>& data) {
    return data && IsCommandDataValid(*data);
}

// Returns the whole first element that begins with the key, not just the part after it. No match
// gives an empty string; an empty key matches the first element.
std::string BluetoothServiceHelper::FindValueFromList(std::span<const std::string> list,
                                                      std::string_view key) {
    for (const auto& element : list) {
        if (element.starts_with(key))
            return element;
    }
    return {};
}

// True for an empty text as well, so GetCommandTypeKey tests for that first. A sign makes it
// false.
bool BluetoothServiceHelper::IsNumeric(std::string_view value) {
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

CommandData::CommandType BluetoothServiceHelper::GetCommandTypeKey(std::string_view commandType) {
    if (commandType.empty() || !IsNumeric(commandType))
        return CommandData::CommandType::NA;
    const auto value = DecimalText::ParseInt32(commandType);
    // Digits alone can still be too large: 99999999999 becomes NA here instead of throwing.
    return value ? static_cast<CommandData::CommandType>(*value) : CommandData::CommandType::NA;
}

// Like the other converters from a number, a plain cast: a number that names no member is kept,
// not turned into NA.
CommandData::CommandType BluetoothServiceHelper::GetCommandTypeKey(int32_t commandType) {
    return static_cast<CommandData::CommandType>(commandType);
}

CommandData::CommandName BluetoothServiceHelper::GetCommandNameKey(int32_t commandName) {
    return static_cast<CommandData::CommandName>(commandName);
}

CommandData::CommandMode BluetoothServiceHelper::GetCommandModeKey(int32_t commandMode) {
    return static_cast<CommandData::CommandMode>(commandMode);
}

CommandData::CommonCommandValue
BluetoothServiceHelper::GetCommonCommandValueKey(int32_t commandValue) {
    return static_cast<CommandData::CommonCommandValue>(commandValue);
}

CommandData::ResponseCode BluetoothServiceHelper::GetResponseCodeKey(int32_t responseCode) {
    return static_cast<CommandData::ResponseCode>(responseCode);
}

// This and the three text converters below throw on bad text through requireInt32, so callers must
// be ready to catch.
CommandData::CommandName BluetoothServiceHelper::GetCommandNameKey(std::string_view commandName) {
    return GetCommandNameKey(requireInt32(commandName));
}

CommandData::CommandMode BluetoothServiceHelper::GetCommandModeKey(std::string_view commandMode) {
    return GetCommandModeKey(requireInt32(commandMode));
}

CommandData::CommonCommandValue
BluetoothServiceHelper::GetCommonCommandValueKey(std::string_view commandValue) {
    return GetCommonCommandValueKey(requireInt32(commandValue));
}

CommandData::ResponseCode
BluetoothServiceHelper::GetResponseCodeKey(std::string_view responseCode) {
    return GetResponseCodeKey(requireInt32(responseCode));
}

CommandData BluetoothServiceHelper::GetNewCommandData() {
    return CommandData();
}

// Copies field by field, so a field added to CommandData has to be passed here too.
CommandData BluetoothServiceHelper::CloneCommandData(const CommandData& org) {
    return CommandData(org.Type, org.Name, org.Mode, org.Value, org.CommonValue, org.Code);
}

} // namespace pivora
