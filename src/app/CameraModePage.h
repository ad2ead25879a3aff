// The camera-mode page (being built).
#pragma once

#include "platform/ui/Page.h"

namespace pivora {

class CameraModePage : public platform::Page {
    Q_OBJECT
public:
    CameraModePage();
};

} // namespace pivora
