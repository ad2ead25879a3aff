#include "platform/devices/DeviceWatcherBluez.h"

#include "platform/devices/BluezWatchSession.h"

namespace pivora::platform {

DeviceWatcherBluez::DeviceWatcherBluez(QDBusConnection bus, QString service)
    : bus_(std::move(bus)), service_(std::move(service)) {}

DeviceWatcherBluez::~DeviceWatcherBluez() {
    // Called here because a virtual call from the base destructor would no longer reach this
    // class's stopWatching().
    shutdown();
}

void DeviceWatcherBluez::startWatching() {
    session_ = new BluezWatchSession(
        bus_, service_,
        {[this](const DeviceInformation& info) { reportAdded(info); },
         [this](const DeviceInformationUpdate& update) { reportUpdated(update); },
         [this](const DeviceInformationUpdate& update) { reportRemoved(update); },
         [this] { reportEnumerationCompleted(); },
         [this] {
             // Queued: the abort deletes the session that reports it.
             QMetaObject::invokeMethod(
                 eventContext(), [this] { reportAborted(); }, Qt::QueuedConnection);
         }});
    if (!session_->start())
        reportAborted();
}

void DeviceWatcherBluez::stopWatching() {
    delete session_;
    session_ = nullptr;
}

} // namespace pivora::platform
