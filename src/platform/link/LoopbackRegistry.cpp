/*
 * Keeps the loopback link's devices and services as small JSON files in one folder, named after
 * the device id and the service UUID. Publishing builds a path under rootPath() and replaces the
 * file there; a lookup checks the id, builds the same path, parses the file and, for a device,
 * tests whether its process still runs. When the folder is refused, rootPath() throws: the path
 * builders let that through, while lookups and publishing turn it into an empty or false result.
 * What stays in memory is small and per process: the last warning, the peer path counter and the
 * entries to remove at exit.
 */
#include "platform/link/LoopbackRegistry.h"

#include "platform/Logging.h"
#include "platform/link/LinkError.h"
#include "platform/runtime/UserRuntimeFolder.h"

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
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pivora::platform {

namespace {

constexpr auto kDeviceSuffix = ".device";
constexpr auto kServiceSuffix = ".sdp";
constexpr auto kSocketSuffix = ".sock";
constexpr auto kPeerSuffix = ".peer";

// Registry files are tiny; anything bigger is not ours and is not read.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// A file that is missing, too big, malformed or not a JSON object gives the same nullopt, so
// callers need only one "no entry" case.
std::optional<QJsonObject> readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxEntryBytes)
        return std::nullopt;
    const auto doc = QJsonDocument::fromJson(file.read(kMaxEntryBytes));
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// QSaveFile writes a temporary file and renames it over the target in commit(), so a concurrent
// reader meets the old entry or the new one, not half of one. A failed write makes commit() fail
// too, which is why write()'s result is not tested. The rename also gives each rewrite a new
// inode, which PublishedEntries relies on.
bool writeJson(const QString& path, const QJsonObject& object) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return file.commit();
}

// Said once per reason: every registry call would say it again.
void warnRefused(const QString& problem) {
    static std::mutex mutex;
    static QString said;
    std::lock_guard lock(mutex);
    if (std::exchange(said, problem) != problem)
        qCWarning(lcLink).noquote() << "loopback link unavailable:" << problem;
}

// Reads and writes of the registry fail as "nothing there" when its folder is refused; the
// refusal has been reported.
template <typename F, typename R> R unlessRefused(F body, R refused) {
    // Only LinkError is turned into `refused`; other exceptions pass through. The type of
    // `refused` sets the return type, so callers spell out the empty optional or list.
    try {
        return body();
    } catch (const LinkError&) {
        return refused;
    }
}

// The device entries this process wrote, each with the file it wrote, removed at a clean exit.
// Plain POSIX at exit: Qt's own statics may be gone by then. An entry another instance has
// rewritten since is a different file and stays; a killed instance's entry stays too, and is
// skipped as dead and replaced by the next one published under its id.
class PublishedEntries {
public:
    // Must follow a successful write, since stat() has to see the file that was renamed into
    // place. Publishing the same path again overwrites the identity noted before.
    static void remember(const QString& path) {
        const std::string native = QFile::encodeName(path).toStdString();
        struct stat written {};
        if (::stat(native.c_str(), &written) != 0)
            return;
        PublishedEntries& entries = instance();
        std::lock_guard lock(entries.mutex);
        entries.files[native] = {written.st_dev, written.st_ino};
    }

private:
    static PublishedEntries& instance() {
        static PublishedEntries* made = [] {
            auto* entries = new PublishedEntries; // never destroyed: read at exit
            std::atexit(removeAll);
            return entries;
        }();
        return *made;
    }

    static void removeAll() {
        PublishedEntries& entries = instance();
        std::lock_guard lock(entries.mutex);
        for (const auto& [path, file] : entries.files) {
            // Example: we wrote inode 41 and another instance has since replaced the entry with
            // inode 57; the numbers differ, so the file is left alone.
            struct stat now {};
            if (::stat(path.c_str(), &now) == 0 && now.st_dev == file.first &&
                now.st_ino == file.second)
                ::unlink(path.c_str());
        }
    }

    std::mutex mutex;
    std::map<std::string, std::pair<dev_t, ino_t>> files;
};

// Signal 0 delivers nothing and only tests for existence. ESRCH alone means dead: EPERM, say,
// comes from a live process of another user. A pid of 0 or less counts as alive, because kill()
// would take it for a process group; an entry without a pid reads as 0 and so stays listed.
bool processAlive(qint64 pid) {
    if (pid <= 0)
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

QString LoopbackRegistry::rootPath() {
    QString root = qEnvironmentVariable("PIVORA_LOOPBACK_DIR");
    if (root.isEmpty()) {
        const auto runtime = UserRuntimeFolder::find();
        if (!runtime.problem.isEmpty()) {
            warnRefused(runtime.problem);
            throw LinkError(runtime.problem);
        }
        root = runtime.path + QStringLiteral("/pivora-loopback");
    }
    QDir dir(root);
    // Permissions are narrowed only on a folder made here; one that already exists keeps its mode.
    if (!dir.exists() && QDir().mkpath(root))
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir.absolutePath();
}

// The dot is not allowed in an id, so the first dot in a registry file name ends the id;
// deviceIdFromSocketPath() depends on that.
bool LoopbackRegistry::isValidId(const QString& id) {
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

// The pid keeps processes apart and the counter keeps connections within one apart. The third call
// in process 812, for id "a1", gives "a1.812-2.peer".
QString LoopbackRegistry::peerSocketPath(const QString& deviceId) {
    static std::atomic<int> counter{0};
    return rootPath() + u'/' + deviceId + u'.' +
           QStringLiteral("%1-%2").arg(::getpid()).arg(counter++) + QLatin1String(kPeerSuffix);
}

// Looks at the file name only, not at the folder: "a1.812-2.peer" passes the suffix test and is
// cut at its first dot to "a1".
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
    return unlessRefused(
        [&]() -> std::optional<LoopbackDevice> {
            const auto entry = readJson(deviceFilePath(id));
            if (!entry || !processAlive(entry->value(QStringLiteral("pid")).toInteger()))
                return std::nullopt;
            return LoopbackDevice{id, entry->value(QStringLiteral("name")).toString()};
        },
        std::optional<LoopbackDevice>());
}

QList<LoopbackDevice> LoopbackRegistry::devices() {
    return unlessRefused(
        [] {
            QList<LoopbackDevice> result;
            const QDir dir(rootPath());
            const auto files = dir.entryList({QStringLiteral("*") + QLatin1String(kDeviceSuffix)},
                                             QDir::Files, QDir::Name);
            for (const QString& file : files) {
                // "a1.device" loses its 7-character suffix to give "a1". device() then reads the
                // entry and drops it if its id is invalid, its file unreadable or its process
                // gone.
                if (auto found = device(file.chopped(int(qstrlen(kDeviceSuffix)))))
                    result.append(*found);
            }
            return result;
        },
        QList<LoopbackDevice>());
}

// An unset or invalid id falls back to the pid form, which is itself valid, so callers can use the
// result in paths unchecked.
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
    return unlessRefused(
        [&] {
            const QString path = deviceFilePath(localDeviceId());
            if (!writeJson(path, entry))
                return false;
            PublishedEntries::remember(path);
            return true;
        },
        false);
}

std::optional<SdpAttributes> LoopbackRegistry::serviceAttributes(const QString& deviceId,
                                                                 const QUuid& service) {
    if (!isValidId(deviceId))
        return std::nullopt;
    const auto entry = unlessRefused([&] { return readJson(serviceFilePath(deviceId, service)); },
                                     std::optional<QJsonObject>());
    if (!entry)
        return std::nullopt;
    // From here the service exists: an entry without attributes gives an empty map, distinct from
    // the nullopt for no service.
    SdpAttributes attributes;
    const QJsonObject map = entry->value(QStringLiteral("attributes")).toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool ok = false;
        // Base 0 takes the notation from the prefix, so "256", as publishService() writes it, and
        // "0x100" both name attribute 256. Keys that are no number are skipped.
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
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        map.insert(QString::number(it.key()), QString::fromLatin1(it.value().toHex()));
    QJsonObject entry;
    entry.insert(QStringLiteral("attributes"), map);
    return unlessRefused([&] { return writeJson(serviceFilePath(deviceId, service), entry); },
                         false);
}

void LoopbackRegistry::removeService(const QString& deviceId, const QUuid& service) {
    // Removing an entry that is already gone is no error; the result is dropped.
    unlessRefused([&] { return QFile::remove(serviceFilePath(deviceId, service)); }, false);
}

} // namespace pivora::platform
