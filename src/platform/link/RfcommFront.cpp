// The facility's front: picks the backend from the settings and forwards to it.
#include "platform/bluez/LinkBackend.h"
#include "platform/link/LinkError.h"
#include "platform/link/RfcommBackends.h"
#include "platform/link/RfcommClient.h"
#include "platform/link/RfcommServer.h"

#include <qcorotimer.h>

namespace pivora::platform {

QString deviceAccessStatusName(DeviceAccessStatus status) {
    switch (status) {
    case DeviceAccessStatus::Unspecified:
        return QStringLiteral("Unspecified");
    case DeviceAccessStatus::Allowed:
        return QStringLiteral("Allowed");
    case DeviceAccessStatus::DeniedByUser:
        return QStringLiteral("DeniedByUser");
    case DeviceAccessStatus::DeniedBySystem:
        return QStringLiteral("DeniedBySystem");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new status lacks a name.
    return QStringLiteral("Unspecified");
}

std::shared_ptr<RfcommClient> RfcommClient::create() {
    return useLoopbackLink() ? createLoopback() : createBluez();
}

std::shared_ptr<StreamSocket> ConnectionReceivedArgs::Socket() const {
    // Taking the socket is where a failed accept shows: the handler gets an exception here instead
    // of a null pointer.
    if (!socket)
        throw LinkError(QStringLiteral("the incoming connection could not be taken"));
    return socket;
}

std::shared_ptr<StreamSocketListener> StreamSocketListener::create() {
    return useLoopbackLink() ? createLoopbackListener() : createBluezListener();
}

QCoro::Task<std::shared_ptr<RfcommServiceProvider>>
RfcommServiceProvider::CreateAsync(QUuid serviceId) {
    if (useLoopbackLink()) {
        // Completes on a later turn of the event loop, as a real radio does, so callers meet
        // the same interleavings on both backends.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return createLoopbackProvider(serviceId);
    }
    // A RadioOffError from either backend reaches the caller through the awaited task.
    co_return co_await createBluezProvider(serviceId);
}

std::optional<BluetoothDevice> bluetoothDeviceFromHostName(const QString& hostName) {
    return useLoopbackLink() ? loopbackDeviceFromHostName(hostName)
                             : bluezDeviceFromHostName(hostName);
}

} // namespace pivora::platform
