#include "platform/ui/Window.h"

#include <QApplication>
#include <QIcon>

namespace pivora::platform {

void CoreWindow::setPointerCursor(const CoreCursor& cursor) {
    cursor_ = cursor;
    // Stored above first, so PointerCursor reports the new cursor even with no widget left.
    if (!widget_)
        return;
    switch (cursor.Type()) {
    case CoreCursorType::Hand:
        widget_->setCursor(Qt::PointingHandCursor);
        break;
    case CoreCursorType::Cross:
        widget_->setCursor(Qt::CrossCursor);
        break;
    case CoreCursorType::IBeam:
        widget_->setCursor(Qt::IBeamCursor);
        break;
    case CoreCursorType::Wait:
        widget_->setCursor(Qt::WaitCursor);
        break;
    case CoreCursorType::Arrow:
        widget_->setCursor(Qt::ArrowCursor);
        break;
    }
}

// core_ is built from window_, so window_ has to stay declared before it.
Window::Window() : window_(new QMainWindow), core_(window_) {
    window_->setWindowTitle(QApplication::applicationDisplayName());
    // Closing only hides the window; window_ stays valid for a later Activate.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
}

Window& Window::Current() {
    // Never destroyed: pages and their timers may reach it until the process ends.
    static Window* window = new Window();
    return *window;
}

QWidget* Window::Content() const {
    return window_->centralWidget();
}

void Window::setContent(QWidget* content) {
    window_->setCentralWidget(content);
}

void Window::deleteContent() {
    // With no content this deletes null, which does nothing.
    delete window_->takeCentralWidget();
}

void Window::Activate() {
    activated_ = true;
    // A later launch brings a minimised window back as it was, maximised or not.
    if (window_->isMinimized())
        window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace pivora::platform
