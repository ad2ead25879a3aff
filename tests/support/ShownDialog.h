// The message box on screen, found as a user sees it: the visible one among the application's
// windows; null while none is shown. UI thread.
#pragma once

#include <QApplication>
#include <QMessageBox>

namespace pivora::test {

inline QMessageBox* shownMessageBox() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace pivora::test
