// Which backend the link runs on, chosen once per process: PIVORA_LINK (bluez or loopback),
// else BlueZ when the machine has a Bluetooth adapter. The device list and the RFCOMM link share
// the choice, so every device listed is one the link can reach. Any thread; nothing waits on
// the bus for it.
#pragma once

#include <QString>

namespace pivora::platform {

bool useLoopbackLink();

// Whether the kernel's class folder for Bluetooth (/sys/class/bluetooth) lists an adapter.
// Read from the kernel rather than asked of BlueZ, so that a slow BlueZ holds up no caller.
bool adapterListed(const QString& classFolder = QStringLiteral("/sys/class/bluetooth"));

} // namespace pivora::platform
