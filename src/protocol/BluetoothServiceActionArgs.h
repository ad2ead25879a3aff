#pragma once
// The argument of the server's ActionEvent: the command that the phone sent.
// Made by the server's read loop on its pool thread and handed to the handler, which owns it.

#include "protocol/CommandData.h"

#include <utility>

namespace pivora {

struct BluetoothServiceActionArgs {
    BluetoothServiceActionArgs() = default;
    explicit BluetoothServiceActionArgs(CommandData data) : commandData(std::move(data)) {}

    CommandData commandData;
};

} // namespace pivora
