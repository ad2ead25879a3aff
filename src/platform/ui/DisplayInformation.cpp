#include "platform/ui/DisplayInformation.h"

#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QScreen>

namespace pivora::platform {

DisplayInformation DisplayInformation::GetForCurrentView() {
    QScreen* screen = Window::Current().widget()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return DisplayInformation(96.0f);
    // Qt lays out in device-independent pixels; the scale is the device pixel ratio.
    return DisplayInformation(float(screen->logicalDotsPerInch() * screen->devicePixelRatio()));
}

} // namespace pivora::platform
