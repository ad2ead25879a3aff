// Our service as BlueZ publishes it: the SDP record registered with BlueZ's profile manager,
// and the adapter made discoverable while the record is, both undone by unregister().
// QtBluetooth's registerService builds and registers such a record too, but only on the system
// bus and without showing it; ours takes the bus, so its D-Bus side can be tested.
// Nothing here waits on the bus: a registration is awaited on a thread with an event loop, and
// unregister() only sends. Owned by the BlueZ service provider; a registration still waiting
// for BlueZ may outlive it.
#pragma once

#include "platform/link/LoopbackRegistry.h"

#include <QDBusConnection>
#include <QString>
#include <QUuid>
#include <memory>
#include <qcorotask.h>

namespace pivora::platform {

class BluezProfile {
public:
    BluezProfile(QDBusConnection bus, QString service);
    ~BluezProfile();
    BluezProfile(const BluezProfile&) = delete;
    BluezProfile& operator=(const BluezProfile&) = delete;

    // Publishes the record for a service listening on `channel`; with `discoverable`, the
    // adapter it is served on (BluezObjects::servingAdapter) is made discoverable unless it
    // already is. Completes once BlueZ has answered both; throws LinkError when BlueZ refuses
    // the record. Withdrawn by an unregister() that comes first, it completes with nothing
    // left registered.
    QCoro::Task<void> registerService(QUuid serviceId, quint8 channel, SdpAttributes attributes,
                                      bool discoverable);
    // Withdraws the record and makes the adapter undiscoverable again if we made it so. Sends
    // without waiting: BlueZ takes it after the registration it undoes. Any thread.
    void unregister();

    // BlueZ's XML form of the record: the service class, L2CAP and the RFCOMM channel, the
    // public browse group and each raw attribute as it is. Throws LinkError for an attribute
    // whose bytes are no data element.
    static QString serviceRecord(QUuid serviceId, quint8 channel, const SdpAttributes& attributes);

private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace pivora::platform
