// The backends' entry points, for the facility's front classes only.
#pragma once

#include "platform/link/RfcommServer.h"

#include <QDBusConnection>

namespace pivora::platform {

std::shared_ptr<StreamSocketListener> createLoopbackListener();
std::shared_ptr<RfcommServiceProvider> createLoopbackProvider(QUuid serviceId);
std::optional<BluetoothDevice> loopbackDeviceFromHostName(const QString& hostName);

// The bus is BlueZ's, the system bus, outside tests.
std::shared_ptr<StreamSocketListener>
createBluezListener(QDBusConnection bus = QDBusConnection::systemBus());
QCoro::Task<std::shared_ptr<RfcommServiceProvider>>
createBluezProvider(QUuid serviceId, QDBusConnection bus = QDBusConnection::systemBus());
std::optional<BluetoothDevice>
bluezDeviceFromHostName(const QString& hostName,
                        const QDBusConnection& bus = QDBusConnection::systemBus());

} // namespace pivora::platform
