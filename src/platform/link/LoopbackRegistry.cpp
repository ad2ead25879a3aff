/*
 * Processes on one machine find each other through small JSON files whose names carry the device
 * id and, for a service, its uuid. Publishing writes such a file whole, and a lookup rebuilds the
 * same name from the same ids and reads it back, so both sides depend on the path builders
 * agreeing. A device entry counts only while the process whose pid it holds is running; a service
 * entry holds no pid and stays until it is removed. Socket paths are only composed here, and the
 * callers bind them.
 */
#include "platform/link/LoopbackRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace pivora::platform {

namespace {

constexpr auto kDeviceSuffix = ".device";
constexpr auto kServiceSuffix = ".sdp";
constexpr auto kSocketSuffix = ".sock";
constexpr auto kPeerSuffix = ".peer";

// Registry files are tiny; anything bigger is not ours and is not read.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// A missing, oversized or unparsable file and JSON that is not an object all give nullopt, so
// callers treat them alike as "no entry".
std::optional<QJsonObject> readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxEntryBytes)
        return std::nullopt;
    const auto doc = QJsonDocument::fromJson(file.read(kMaxEntryBytes));
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool writeJson(const QString& path, const QJsonObject& object) {
    // QSaveFile writes to a temporary file and renames it in commit(), so a reader in another
    // process sees the old entry or the new one, not half of one. A failed write makes commit()
    // return false, which is why write() is not checked.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return file.commit();
}

bool processAlive(qint64 pid) {
    // An entry without a pid reads as 0 and counts as alive, so a hand-written device file does
    // not expire.
    if (pid <= 0)
        return true;
    // Signal 0 delivers nothing and only tests for the process. EPERM means it runs under another
    // user, so ESRCH alone counts as dead.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

QString LoopbackRegistry::rootPath() {
    QString root = qEnvironmentVariable("PIVORA_LOOPBACK_DIR");
    if (root.isEmpty()) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        root = !runtime.isEmpty() && QDir(runtime).exists()
                   ? runtime + QStringLiteral("/pivora-loopback")
                   : QStringLiteral("/tmp/pivora-loopback-%1").arg(::getuid());
    }
    QDir dir(root);
    if (!dir.exists() && QDir().mkpath(root))
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir.absolutePath();
}

bool LoopbackRegistry::isValidId(const QString& id) {
    // The dot is excluded on purpose: deviceIdFromSocketPath takes everything before the first dot
    // as the id.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

QString LoopbackRegistry::uuidText(const QUuid& service) {
    return service.toString(QUuid::WithoutBraces).toLower();
}

QString LoopbackRegistry::deviceFilePath(const QString& deviceId) {
    return rootPath() + u'/' + deviceId + QLatin1String(kDeviceSuffix);
}

QString LoopbackRegistry::serviceFilePath(const QString& deviceId, const QUuid& service) {
    return rootPath() + u'/' + deviceId + u'.' + uuidText(service) + QLatin1String(kServiceSuffix);
}

QString LoopbackRegistry::socketPath(const QString& deviceId, const QUuid& service) {
    return rootPath() + u'/' + deviceId + u'.' + uuidText(service) + QLatin1String(kSocketSuffix);
}

QString LoopbackRegistry::peerSocketPath(const QString& deviceId) {
    static std::atomic<int> counter{0};
    // The pid separates processes and the counter separates calls within one: for id "pc" and pid
    // 812 the third call gives "pc.812-2.peer".
    return rootPath() + u'/' + deviceId + u'.' +
           QStringLiteral("%1-%2").arg(::getpid()).arg(counter++) + QLatin1String(kPeerSuffix);
}

QString LoopbackRegistry::deviceIdFromSocketPath(const QString& path) {
    const QString file = path.section(u'/', -1);
    if (!file.endsWith(QLatin1String(kPeerSuffix)) && !file.endsWith(QLatin1String(kSocketSuffix)))
        return {};
    const QString id = file.section(u'.', 0, 0);
    return isValidId(id) ? id : QString();
}

std::optional<LoopbackDevice> LoopbackRegistry::device(const QString& id) {
    if (!isValidId(id))
        return std::nullopt;
    const auto entry = readJson(deviceFilePath(id));
    if (!entry || !processAlive(entry->value(QStringLiteral("pid")).toInteger()))
        return std::nullopt;
    return LoopbackDevice{id, entry->value(QStringLiteral("name")).toString()};
}

QList<LoopbackDevice> LoopbackRegistry::devices() {
    QList<LoopbackDevice> result;
    const QDir dir(rootPath());
    const auto files = dir.entryList({QStringLiteral("*") + QLatin1String(kDeviceSuffix)},
                                     QDir::Files, QDir::Name);
    for (const QString& file : files) {
        // "tv.device" is cut to "tv" and goes through device(), which drops entries with an
        // invalid id or a dead process.
        if (auto found = device(file.chopped(int(qstrlen(kDeviceSuffix)))))
            result.append(*found);
    }
    return result;
}

QString LoopbackRegistry::localDeviceId() {
    const QString id = qEnvironmentVariable("PIVORA_LOOPBACK_ID");
    return isValidId(id) ? id : QStringLiteral("pivora-%1").arg(::getpid());
}

QString LoopbackRegistry::localDeviceName() {
    const QString name = qEnvironmentVariable("PIVORA_LOOPBACK_NAME");
    return name.isEmpty() ? QStringLiteral("Pivora ") + localDeviceId() : name;
}

bool LoopbackRegistry::publishLocalDevice() {
    QJsonObject entry;
    entry.insert(QStringLiteral("name"), localDeviceName());
    entry.insert(QStringLiteral("pid"), qint64(::getpid()));
    return writeJson(deviceFilePath(localDeviceId()), entry);
}

std::optional<SdpAttributes> LoopbackRegistry::serviceAttributes(const QString& deviceId,
                                                                 const QUuid& service) {
    if (!isValidId(deviceId))
        return std::nullopt;
    const auto entry = readJson(serviceFilePath(deviceId, service));
    if (!entry)
        return std::nullopt;
    SdpAttributes attributes;
    const QJsonObject map = entry->value(QStringLiteral("attributes")).toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool ok = false;
        // Base 0 reads both the decimal keys publishService writes and hexadecimal ones, so "256"
        // and "0x100" give the same id. Keys that are no number are skipped.
        const uint id = it.key().toUInt(&ok, 0);
        if (ok)
            attributes.insert(id, QByteArray::fromHex(it.value().toString().toLatin1()));
    }
    return attributes;
}

bool LoopbackRegistry::publishService(const QString& deviceId, const QUuid& service,
                                      const SdpAttributes& attributes) {
    if (!isValidId(deviceId))
        return false;
    QJsonObject map;
    // Ids become decimal text and values hex, as JSON holds no raw bytes: 0x0100 with the bytes 08
    // 01 is stored as "256": "0801".
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        map.insert(QString::number(it.key()), QString::fromLatin1(it.value().toHex()));
    QJsonObject entry;
    entry.insert(QStringLiteral("attributes"), map);
    return writeJson(serviceFilePath(deviceId, service), entry);
}

void LoopbackRegistry::removeService(const QString& deviceId, const QUuid& service) {
    QFile::remove(serviceFilePath(deviceId, service));
}

} // namespace pivora::platform
