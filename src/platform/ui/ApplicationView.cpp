/*
 * Applies size requests, given as fractions, to the current Window's widget in whole pixels,
 * through one view object made on first use and never deleted.
 */
#include "platform/ui/ApplicationView.h"

#include "platform/ui/Window.h"

#include <QtMath>

namespace pivora::platform {

ApplicationView& ApplicationView::GetForCurrentView() {
    static ApplicationView* view = new ApplicationView();
    return *view;
}

void ApplicationView::SetPreferredMinSize(const QSizeF& size) {
    minSize_ = size;
    // Rounded up, so a minimum width of 320.2 becomes 321 rather than falling short.
    Window::Current().widget()->setMinimumSize(qCeil(size.width()), qCeil(size.height()));
}

bool ApplicationView::TryResizeView(const QSizeF& size) {
    QWidget* window = Window::Current().widget();
    if (window->isMaximized() || window->isFullScreen())
        return false;
    const QSize wanted(qRound(size.width()), qRound(size.height()));
    if (window->size() != wanted)
        window->resize(wanted);
    return true;
}

} // namespace pivora::platform
