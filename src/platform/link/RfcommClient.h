// The RFCOMM client side of the link facility: device access, device by id, the services a
// device offers for one service id, their raw SDP attributes and the stream connect. One
// interface, two backends (BlueZ, loopback) picked by PIVORA_LINK. Called on the UI thread;
// every wait resumes there. Held by the client for as long as it connects.
#pragma once

#include "platform/link/LoopbackRegistry.h"
#include "platform/link/StreamSocket.h"

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace pivora::platform {

enum class DeviceAccessStatus { Unspecified, Allowed, DeniedByUser, DeniedBySystem };
QString deviceAccessStatusName(DeviceAccessStatus status);

enum class BluetoothCacheMode { Cached, Uncached };

// A remote device as the link sees it.
struct BluetoothDevice {
    QString Id; // the discovery id: a BlueZ object path or "loopback:<device-id>"
    QString Name;
    QString HostName;      // the address a socket reports for it
    QString LocalHostName; // the address of our adapter that reaches it; empty for any
};

// One service offered by a remote device.
struct RfcommDeviceService {
    QString ConnectionHostName;
    QString ConnectionServiceName;
    QUuid ServiceId;
    SdpAttributes Attributes; // as found with the service, where a backend gets them at once
    QString LocalHostName;    // as the device's
};

class RfcommClient {
public:
    virtual ~RfcommClient() = default;

    // The backend PIVORA_LINK names: "bluez", "loopback", or unset for BlueZ when an adapter
    // exists and loopback otherwise.
    static std::shared_ptr<RfcommClient> create();
    static std::shared_ptr<RfcommClient> createLoopback();
    // On BlueZ at `bus`, the system bus outside tests.
    static std::shared_ptr<RfcommClient>
    createBluez(const QDBusConnection& bus = QDBusConnection::systemBus());

    virtual DeviceAccessStatus accessStatus(QString deviceId) = 0;
    // Empty when no device has that id. Throws LinkError when the id is malformed.
    virtual QCoro::Task<std::optional<BluetoothDevice>> deviceFromId(QString deviceId) = 0;
    virtual QCoro::Task<QList<RfcommDeviceService>>
    servicesForId(BluetoothDevice device, QUuid serviceId, BluetoothCacheMode cacheMode) = 0;
    virtual QCoro::Task<SdpAttributes> sdpRawAttributes(RfcommDeviceService service) = 0;
    // Throws LinkError when the connection cannot be made.
    virtual QCoro::Task<std::shared_ptr<StreamSocket>> connect(RfcommDeviceService service) = 0;
};

} // namespace pivora::platform
