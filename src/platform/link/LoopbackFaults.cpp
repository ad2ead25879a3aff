/*
 * Reads the loopback's faults and byte rate from environment variables, anew on each call, so a
 * change made inside the process counts from the next call on.
 */
#include "platform/link/LoopbackFaults.h"

#include <QString>
#include <QStringList>

namespace pivora::platform {

namespace {

// These spellings are what the variable must contain; changing one silently disables settings that
// use it.
const char* faultName(LoopbackFault fault) {
    switch (fault) {
    case LoopbackFault::AccessDenied:
        return "access-denied";
    case LoopbackFault::NoDevice:
        return "no-device";
    case LoopbackFault::NoService:
        return "no-service";
    case LoopbackFault::AttributeMissing:
        return "attribute-missing";
    case LoopbackFault::AttributeType:
        return "attribute-type";
    case LoopbackFault::ConnectFail:
        return "connect-fail";
    case LoopbackFault::RadioOff:
        return "radio-off";
    case LoopbackFault::AdvertiseRefused:
        return "advertise-refused";
    case LoopbackFault::AcceptFail:
        return "accept-fail";
    }
    return "";
}

} // namespace

bool LoopbackFaults::isSet(LoopbackFault fault) {
    const QStringList set = qEnvironmentVariable("PIVORA_LOOPBACK_FAULTS").split(u',');
    for (const QString& item : set) {
        // Spaces around an item are ignored but case counts: "no-device, radio-off" sets both,
        // "Radio-Off" sets neither.
        if (item.trimmed() == QLatin1String(faultName(fault)))
            return true;
    }
    return false;
}

quint64 LoopbackFaults::bytesPerSecond() {
    bool ok = false;
    const quint64 rate = qEnvironmentVariable("PIVORA_LOOPBACK_RATE").toULongLong(&ok);
    // An unset or unparsable rate gives 0, which callers cannot tell from an explicit 0.
    return ok ? rate : 0;
}

} // namespace pivora::platform
