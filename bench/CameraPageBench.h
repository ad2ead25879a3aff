// What the camera-page benchmarks share: the page in this process on the loopback link and the
// test camera, and its status line.
#pragma once

#include "BenchSupport.h"
#include "app/CameraModePage.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Page.h"
#include "platform/ui/Window.h"

#include <QLabel>
#include <QTemporaryDir>
#include <chrono>

namespace pivora::bench {

// A runtime folder and a Pictures folder of the run's own, the loopback link as "cam", the test
// camera. Before the application object exists.
inline void useLoopbackAndTestCamera(const QTemporaryDir& dir) {
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    qputenv("PIVORA_LINK", "loopback");
    qputenv("PIVORA_LOOPBACK_ID", "cam");
    qputenv("PIVORA_CAMERA", "test");
    qputenv("PIVORA_PICTURES_DIR", dir.filePath("Pictures").toLocal8Bit());
}

inline const QString kCameraStarted =
    QStringLiteral("Camera started. Connect camera by using android app.");

// The app's window with a frame on the camera page, as the mode menu leaves it.
inline platform::Frame* showCameraPage() {
    auto* frame = new platform::Frame();
    platform::Window::Current().setContent(frame);
    platform::Window::Current().Activate();
    frame->Navigate(platform::pageTypeOf<CameraModePage>());
    return frame;
}

inline QString status(platform::Frame* frame) {
    auto* label =
        frame->Content() ? frame->Content()->findChild<QLabel*>("TextBlockStatus2") : nullptr;
    return label ? label->text() : QString();
}

inline bool waitForStatus(platform::Frame* frame, const QString& text,
                          std::chrono::milliseconds limit) {
    return waitUntil([&] { return status(frame) == text; }, limit);
}

} // namespace pivora::bench
