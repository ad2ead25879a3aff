/*
 * Fills the six command fields, either from the caller's arguments or with fixed defaults.
 */
#include "protocol/CommandData.h"

#include <utility>

namespace pivora {

// value is a by-value parameter moved into the field, so a temporary argument costs no second
// string copy.
CommandData::CommandData(CommandType type, CommandName name, CommandMode mode, std::string value,
                         CommonCommandValue commonValue, ResponseCode code)
    : Type(type), Name(name), Mode(mode), Value(std::move(value)), CommonValue(commonValue),
      Code(code) {}

void CommandData::Clear() {
    Type = CommandType::PREVIEW;
    Name = CommandName::ACTION_MESSAGE;
    Mode = CommandMode::MESSAGE;
    Value.clear();
    CommonValue = CommonCommandValue::CLOSE;
    Code = ResponseCode::NONE;
}

} // namespace pivora
