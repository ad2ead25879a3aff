#pragma once
// The argument of both link ends' ServiceEvent: a link state and a text for the status line.
// Made by the link end that raises the event, on its thread; the handler may keep a copy.

#include "protocol/BluetoothServiceEnum.h"

#include <memory>
#include <string>

namespace pivora {

class DeviceDisplayItem;

struct BluetoothServiceEventArgs {
    // The device item that the link end holds; may be empty.
    std::shared_ptr<DeviceDisplayItem> Device;
    BluetoothServiceEnum::Status Status = BluetoothServiceEnum::Status::None;
    std::string Message;
};

} // namespace pivora
