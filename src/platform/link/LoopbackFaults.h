// The loopback link's settings: faults a test switches on through PIVORA_LOOPBACK_FAULTS (a
// comma-separated list) and the throughput cap PIVORA_LOOPBACK_RATE (bytes per second). Read
// afresh at every use, from any thread.
#pragma once

#include <QtGlobal>

namespace pivora::platform {

enum class LoopbackFault {
    AccessDenied,     // "access-denied": the user denied access to every device
    NoDevice,         // "no-device": no device is found for any id
    NoService,        // "no-service": devices offer no services
    AttributeMissing, // "attribute-missing": services lack attribute 0x0100
    AttributeType,    // "attribute-type": attribute 0x0100 holds an unsigned byte, not text
    ConnectFail,      // "connect-fail": the stream connect fails
    RadioOff,         // "radio-off": no service provider can be made
    AdvertiseRefused, // "advertise-refused": advertising fails
    AcceptFail,       // "accept-fail": an incoming connection's socket cannot be taken
};

class LoopbackFaults {
public:
    static bool isSet(LoopbackFault fault);
    static quint64 bytesPerSecond();
};

} // namespace pivora::platform
