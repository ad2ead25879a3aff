// Which backend the link runs on, chosen once per process: PIVORA_LINK (bluez or loopback),
// else BlueZ when it has an adapter. The device list and the RFCOMM link share the choice, so
// every device listed is one the link can reach. Any thread.
#pragma once

namespace pivora::platform {

// The first call without PIVORA_LINK asks BlueZ for its objects and waits for the answer.
bool useLoopbackLink();

} // namespace pivora::platform
