// The backends' entry points, for the facility's front classes only.
#pragma once

#include "platform/link/RfcommServer.h"

namespace pivora::platform {

std::shared_ptr<StreamSocketListener> createLoopbackListener();
std::shared_ptr<RfcommServiceProvider> createLoopbackProvider(QUuid serviceId);
std::optional<BluetoothDevice> loopbackDeviceFromHostName(const QString& hostName);

std::shared_ptr<StreamSocketListener> createBluezListener();
QCoro::Task<std::shared_ptr<RfcommServiceProvider>> createBluezProvider(QUuid serviceId);
std::optional<BluetoothDevice> bluezDeviceFromHostName(const QString& hostName);

} // namespace pivora::platform
