#include "app/CameraModePage.h"

#include "protocol/AppShared.h"

namespace pivora {

CameraModePage::CameraModePage() {
    AppShared::CurrentAppMode = AppShared::AppMode::APPMODE_CAMERA;
}

} // namespace pivora
