/*
 * Takes the session's folder as it is when it exists, and otherwise makes or checks a per-user
 * one. Problems travel as text: ensurePrivate() returns an empty string for success, and find()
 * passes anything else on with an empty path. Making comes before checking, so a new folder and
 * one found there pass the same tests.
 */
#include "platform/runtime/UserRuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace pivora::platform {

UserRuntimeFolder::Found UserRuntimeFolder::find() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return {runtime, {}};
    const QString fallback = fallbackPath();
    const QString problem = ensurePrivate(fallback);
    if (!problem.isEmpty())
        return {{}, problem};
    return {fallback, {}};
}

QString UserRuntimeFolder::fallbackPath() {
    return QDir::tempPath() + QStringLiteral("/pivora-%1").arg(::geteuid());
}

QString UserRuntimeFolder::ensurePrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    auto refused = [&](const QString& why) {
        return QStringLiteral(
                   "%1 %2; have it removed, or set XDG_RUNTIME_DIR to a folder of your own")
            .arg(path, why);
    };
    // EEXIST passes for whatever holds the name, even a file or a link; the checks below tell them
    // apart.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return refused(QStringLiteral("cannot be made: ") + qt_error_string(errno));
    // In a sticky temporary folder only we can remove or rename a folder that is ours, so what
    // is checked here stays what is used.
    struct stat found {};
    // lstat, not stat, which would follow a link and describe its target.
    if (::lstat(native.constData(), &found) != 0)
        return refused(QStringLiteral("cannot be read: ") + qt_error_string(errno));
    if (S_ISLNK(found.st_mode))
        return refused(QStringLiteral("is a symbolic link"));
    if (!S_ISDIR(found.st_mode))
        return refused(QStringLiteral("is not a folder"));
    if (found.st_uid != ::geteuid())
        return refused(QStringLiteral("belongs to another user (uid %1)").arg(found.st_uid));
    // An exact match on the permission bits: 0755 is refused and shown as "0755", and 0500 is
    // refused too.
    if ((found.st_mode & 0777) != 0700)
        return refused(QStringLiteral("is open to others (mode %1, not 0700)")
                           .arg(found.st_mode & 0777, 4, 8, QLatin1Char('0')));
    return {};
}

} // namespace pivora::platform
