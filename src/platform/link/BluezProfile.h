// Our service as BlueZ publishes it: the SDP record registered with BlueZ's profile manager,
// and the adapter made discoverable while the record is, both undone by unregister().
// QtBluetooth's registerService builds and registers such a record too, but only on the system
// bus and without showing it; ours takes the bus, so its D-Bus side can be tested.
// Blocking calls, safe from any thread; owned by the BlueZ service provider.
#pragma once

#include "platform/link/LoopbackRegistry.h"

#include <QDBusConnection>
#include <QString>
#include <QUuid>
#include <mutex>

namespace pivora::platform {

class BluezProfile {
public:
    BluezProfile(QDBusConnection bus, QString service);
    ~BluezProfile();
    BluezProfile(const BluezProfile&) = delete;
    BluezProfile& operator=(const BluezProfile&) = delete;

    // Publishes the record for a service listening on `channel`; with `discoverable`, the
    // adapter it is served on (BluezObjects::servingAdapter) is made discoverable unless it
    // already is. Throws LinkError when BlueZ refuses the record.
    void registerService(QUuid serviceId, quint8 channel, const SdpAttributes& attributes,
                         bool discoverable);
    // Withdraws the record and makes the adapter undiscoverable again if we made it so.
    void unregister();

    // BlueZ's XML form of the record: the service class, L2CAP and the RFCOMM channel, the
    // public browse group and each raw attribute as it is. Throws LinkError for an attribute
    // whose bytes are no data element.
    static QString serviceRecord(QUuid serviceId, quint8 channel, const SdpAttributes& attributes);

private:
    bool setDiscoverable(const QString& adapter, bool on);

    const QDBusConnection bus;
    const QString service;
    std::mutex mutex;
    QString profilePath;         // set while registered
    QString discoverableAdapter; // set while we keep it discoverable
};

} // namespace pivora::platform
