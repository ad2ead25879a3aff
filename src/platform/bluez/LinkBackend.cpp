#include "platform/bluez/LinkBackend.h"

#include "platform/bluez/BluezObjects.h"

namespace pivora::platform {

bool useLoopbackLink() {
    const QString link = qEnvironmentVariable("PIVORA_LINK").toLower();
    if (link == QLatin1String("loopback"))
        return true;
    if (link == QLatin1String("bluez"))
        return false;
    static const bool noAdapter = !BluezObjects::adapterPresent(QDBusConnection::systemBus());
    return noAdapter;
}

} // namespace pivora::platform
