// The on-disk registry of the loopback link: devices, their published services (raw SDP
// attributes) and the Unix stream sockets that serve them, all in one runtime folder.
// Stateless and safe from any thread; every call reads or writes the folder directly.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>

namespace pivora::platform {

struct LoopbackDevice {
    QString id;
    QString name;
};

using SdpAttributes = QMap<quint32, QByteArray>;

class LoopbackRegistry {
public:
    // The folder to watch: PIVORA_LOOPBACK_DIR, else pivora-loopback in the user's runtime
    // folder (UserRuntimeFolder). Created on demand with owner-only access. Throws LinkError,
    // after a warning, when the runtime folder is refused; so does every path below, while the
    // reads and writes then find nothing and fail.
    static QString rootPath();

    // Every live device entry, this instance's own included, sorted by id.
    static QList<LoopbackDevice> devices();
    static std::optional<LoopbackDevice> device(const QString& id);

    // This instance's device: PIVORA_LOOPBACK_ID (default "pivora-<pid>") and
    // PIVORA_LOOPBACK_NAME (default "Pivora <id>").
    static QString localDeviceId();
    static QString localDeviceName();
    // Writes this instance's device entry, tagged with our pid so that a killed instance's entry
    // reads as dead; a clean exit removes it, unless another instance has rewritten it since.
    static bool publishLocalDevice();

    // Ids are limited to letters, digits, '-' and '_' so that they stay safe in file names.
    static bool isValidId(const QString& id);

    static QString deviceFilePath(const QString& deviceId);
    static QString serviceFilePath(const QString& deviceId, const QUuid& service);
    static QString socketPath(const QString& deviceId, const QUuid& service);
    // A path an outgoing connection binds to, so the accepting side can tell who called.
    static QString peerSocketPath(const QString& deviceId);
    // The device id encoded in a peer or service socket path; empty when it is none of ours.
    static QString deviceIdFromSocketPath(const QString& path);

    static std::optional<SdpAttributes> serviceAttributes(const QString& deviceId,
                                                          const QUuid& service);
    static bool publishService(const QString& deviceId, const QUuid& service,
                               const SdpAttributes& attributes);
    static void removeService(const QString& deviceId, const QUuid& service);

    static QString uuidText(const QUuid& service);
};

} // namespace pivora::platform
