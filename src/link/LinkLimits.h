// Bounds on what the peer controls and on what a link end queues. Constants only; the phone's
// side of each is in docs/limits.md.
#pragma once

#include <QtGlobal>
#include <chrono>

namespace pivora::LinkLimits {

// Largest preview payload taken. A bigger announcement is dropped like an unusable header,
// before anything is allocated for it; its bytes are then read as lines.
constexpr quint32 MaxPreviewPayload = 16 * 1024 * 1024;

// Replies and texts are dropped while this many bytes wait to be written, so a peer that
// floods lines cannot make us queue without end. Frame parts are never dropped.
constexpr qint64 MaxSendBacklog = 8 * 1024 * 1024;

// While a preview frame is being sent, other messages wait for its trailer, this many bytes of
// them at most (past it they are dropped, like any failed send); a frame whose next part does
// not come within FrameGrace is taken as abandoned and they go out.
constexpr qsizetype MaxFrameHold = 1024 * 1024;
constexpr std::chrono::milliseconds FrameGrace{1000};

} // namespace pivora::LinkLimits
