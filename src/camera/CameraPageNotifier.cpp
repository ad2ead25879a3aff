#include "camera/CameraPageNotifier.h"

namespace pivora {

CameraPageNotifier::Sink& CameraPageNotifier::current() {
    static Sink sink;
    return sink;
}

void CameraPageNotifier::setCurrent(Sink sink) {
    current() = std::move(sink);
}

void CameraPageNotifier::NotifyUser(const QString& message, NotifyType type) {
    // A copy, so a sink that replaces itself does not destroy the function it runs in.
    const Sink sink = current();
    if (sink)
        sink(message, type);
}

} // namespace pivora
