#include "platform/bluez/LinkBackend.h"

#include <QDir>

namespace pivora::platform {

bool useLoopbackLink() {
    const QString link = qEnvironmentVariable("PIVORA_LINK").toLower();
    if (link == QLatin1String("loopback"))
        return true;
    if (link == QLatin1String("bluez"))
        return false;
    static const bool noAdapter = !adapterListed();
    return noAdapter;
}

bool adapterListed(const QString& classFolder) {
    // Each adapter is a link to its device's folder, named hci0, hci1...
    return !QDir(classFolder)
                .entryList({QStringLiteral("hci*")}, QDir::Dirs | QDir::NoDotAndDotDot)
                .isEmpty();
}

} // namespace pivora::platform
