// Frame timing across processes, for the soak benchmark: a frame's bytes are named by a hash and
// stamped with the monotonic clock (which every process on the machine shares) when the camera
// grabs it and when the remote shows it. Logged under pivora.frames at debug level, off by
// default; any thread.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace pivora::platform::FrameTrace {

bool enabled();
// Monotonic nanoseconds.
qint64 now();
void grabbed(const QByteArray& encoded, qint64 at);
void shown(const QByteArray& encoded, qint64 at);

} // namespace pivora::platform::FrameTrace
