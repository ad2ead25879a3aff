#include "platform/devices/DeviceWatcherLoopback.h"

#include "platform/Logging.h"
#include "platform/link/LinkError.h"
#include "platform/link/LoopbackRegistry.h"
#include "platform/runtime/ClockTimer.h"

#include <QDir>
#include <QFileSystemWatcher>

namespace pivora::platform {

namespace {
constexpr std::chrono::milliseconds kRescanInterval{1000};
}

DeviceWatcherLoopback::DeviceWatcherLoopback() = default;

DeviceWatcherLoopback::~DeviceWatcherLoopback() {
    shutdown();
}

QString DeviceWatcherLoopback::idFor(const QString& loopbackDeviceId) {
    return QStringLiteral("loopback:") + loopbackDeviceId;
}

void DeviceWatcherLoopback::startWatching() {
    self_ = LoopbackRegistry::localDeviceId();
    QString root;
    try {
        root = LoopbackRegistry::rootPath();
    } catch (const LinkError& error) {
        qCDebug(lcPlatform) << "loopback watch aborted:" << error.what();
        reportAborted();
        return;
    }
    QDir().mkpath(root);
    folderWatcher_ = new QFileSystemWatcher(eventContext());
    folderWatcher_->addPath(root);
    QObject::connect(folderWatcher_, &QFileSystemWatcher::directoryChanged, eventContext(),
                     [this] { rescan(); });
    rescanTimer_ = new ClockTimer(eventContext());
    rescanTimer_->setInterval(kRescanInterval);
    QObject::connect(rescanTimer_, &ClockTimer::timeout, eventContext(), [this] { rescan(); });
    rescanTimer_->start();
    rescan();
    reportEnumerationCompleted();
}

void DeviceWatcherLoopback::stopWatching() {
    delete folderWatcher_;
    folderWatcher_ = nullptr;
    delete rescanTimer_;
    rescanTimer_ = nullptr;
    // Forgotten so that the next start reports the devices it finds as added again.
    names_.clear();
}

void DeviceWatcherLoopback::rescan() {
    if (!isRunning())
        return;
    QHash<QString, QString> present;
    QList<LoopbackDevice> added;
    for (const LoopbackDevice& device : LoopbackRegistry::devices()) {
        if (device.id == self_)
            continue;
        const QString id = idFor(device.id);
        present.insert(id, device.name);
        auto known = names_.constFind(id);
        if (known == names_.cend())
            added.append(device);
        else if (known.value() != device.name)
            reportUpdated({id, {{DeviceProperty::Name, device.name}}});
    }
    // A known id that the fresh list lacks is gone; its report carries the id and no properties.
    for (auto it = names_.cbegin(); it != names_.cend(); ++it) {
        if (!present.contains(it.key()))
            reportRemoved({it.key(), {}});
    }
    // Replaced before the additions go out, so names_ already lists a device when it is reported.
    names_ = present;
    for (const LoopbackDevice& device : added) {
        reportAdded(DeviceInformation::create(
            idFor(device.id), device.name,
            {{DeviceProperty::DeviceAddress, device.id}, {DeviceProperty::IsConnected, false}},
            QString()));
    }
}

} // namespace pivora::platform
