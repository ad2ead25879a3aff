/*
 * Writes a debug line for each grabbed or shown frame, named by the first 16 hex digits of the
 * SHA-1 of its encoded bytes. Identical bytes get the same name in any process, which lets the two
 * lines be paired.
 */
#include "platform/FrameTrace.h"

#include "platform/Logging.h"

#include <QCryptographicHash>
#include <chrono>

Q_LOGGING_CATEGORY(lcFrames, "pivora.frames", QtWarningMsg)

namespace pivora::platform::FrameTrace {

namespace {
QByteArray nameOf(const QByteArray& encoded) {
    return QCryptographicHash::hash(encoded, QCryptographicHash::Sha1).toHex().left(16);
}
} // namespace

bool enabled() {
    return lcFrames().isDebugEnabled();
}

qint64 now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void grabbed(const QByteArray& encoded, qint64 at) {
    // The macro evaluates its arguments only while the category is enabled, so no hash is computed
    // otherwise.
    qCDebug(lcFrames, "frame grabbed %s %lld size %lld", nameOf(encoded).constData(), at,
            qlonglong(encoded.size()));
}

void shown(const QByteArray& encoded, qint64 at) {
    qCDebug(lcFrames, "frame shown %s %lld", nameOf(encoded).constData(), at);
}

} // namespace pivora::platform::FrameTrace
