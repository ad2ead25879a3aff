// Marks a control with the property focusVisible while it has focus the style would show: once
// its window has seen keyboard navigation, as the styles draw their own focus frames. A style
// sheet that restyles a control (a round button) draws its focus from this instead of the
// style's square frame. UI thread; the marks live on the controls.
#pragma once

class QWidget;

namespace pivora::platform {

class KeyboardFocus {
public:
    static constexpr const char* kProperty = "focusVisible";

    // Keeps `control`'s mark up to date for as long as it lives.
    static void track(QWidget* control);
};

} // namespace pivora::platform
