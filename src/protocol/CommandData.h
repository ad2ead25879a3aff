#pragma once
// One protocol command: the six fields of a command line, in wire order.
// A plain value owned by whoever made it; not shared between threads while it is changed.

#include "protocol/BluetoothServiceEnum.h"

#include <string>

namespace pivora {

class CommandData {
public:
    using CommandType = BluetoothServiceEnum::CommandType;
    using CommandName = BluetoothServiceEnum::CommandName;
    using CommandMode = BluetoothServiceEnum::CommandMode;
    using CommonCommandValue = BluetoothServiceEnum::CommonCommandValue;
    using ResponseCode = BluetoothServiceEnum::ResponseCode;

    // All codes 0 (a number that names no member but is not NA), Value empty.
    CommandData() = default;
    CommandData(CommandType type, CommandName name, CommandMode mode, std::string value,
                CommonCommandValue commonValue, ResponseCode code);

    // PREVIEW, ACTION_MESSAGE, MESSAGE, "", CLOSE, NONE: none of them NA, so a command that a
    // parse fills only in part stays valid.
    void Clear();

    bool operator==(const CommandData&) const = default;

    CommandType Type{0};
    CommandName Name{0};
    CommandMode Mode{0};
    std::string Value; // bytes; see BluetoothServiceHelper for how it goes on the wire
    CommonCommandValue CommonValue{0};
    ResponseCode Code{0};
};

} // namespace pivora
