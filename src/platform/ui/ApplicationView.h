// The sizing of the app's window: a preferred minimum size, resize requests, and the title
// bar's colour where the window system lets an app choose it (X11 and Wayland window decorations
// are the desktop's, so the colour is kept but not drawn). UI thread; one per window.
#pragma once

#include <QColor>
#include <QSizeF>
#include <optional>

namespace pivora::platform {

class ApplicationViewTitleBar {
public:
    std::optional<QColor> BackgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& color) { background_ = color; }

private:
    std::optional<QColor> background_;
};

class ApplicationView {
public:
    static ApplicationView& GetForCurrentView();

    // In device-independent pixels; the window cannot be made smaller.
    void SetPreferredMinSize(const QSizeF& size);
    QSizeF PreferredMinSize() const { return minSize_; }

    // Asks for the window's content to take `size`. Refused (false) while the window is
    // maximised or full screen, as the desktop then owns its size.
    bool TryResizeView(const QSizeF& size);

    ApplicationViewTitleBar& TitleBar() { return titleBar_; }

private:
    ApplicationView() = default;
    QSizeF minSize_;
    ApplicationViewTitleBar titleBar_;
};

} // namespace pivora::platform
