// The base of the app's two pages, one for each mode (remote, camera): loading the page's form,
// the status line with NotifyUser and UpdateStatus, the window's limits, and the wiring of the
// chrome both forms carry (the root grid's size, help, privacy, the mode menu). UI thread, except
// NotifyUser. Each page derives from it; the frame owns the page.
#pragma once

#include "platform/ui/ComponentLoader.h"
#include "platform/ui/Page.h"

#include <QAbstractButton>
#include <QUrl>

class QAction;
class QLabel;
class QSizeF;
class QToolButton;

namespace pivora {

class ModePage : public platform::Page,
                 public platform::IComponentConnector,
                 public platform::IComponentConnector2 {
    Q_OBJECT
public:
    enum class NotifyType { StatusMessage = 0, ErrorMessage = 1 };

    ~ModePage() override;

    void InitializeComponent();
    platform::IComponentConnector* GetBindingConnector(int connectionId, QObject* target) override;

    // From any thread: at once on the UI thread, posted from any other.
    void NotifyUser(const QString& strMessage, NotifyType type);
    // UI thread; an installed StatusObserver sees each text.
    void UpdateStatus(const QString& strMessage, NotifyType type);

protected:
    explicit ModePage(QUrl markup);

    // The window's least size, and the title bar's colour both pages give it.
    static void setViewLimits(const QSizeF& minSize);

    // From the page's Connect, each under the number its form gives that control; each returns
    // the control, wired.
    QLabel* statusLineFrom(QObject* target);
    QWidget* rootGridFrom(QObject* target);
    QAbstractButton* privacyButtonFrom(QObject* target);
    QToolButton* helpButtonFrom(QObject* target);
    QAction* cameraModeItemFrom(QObject* target);
    QAction* remoteModeItemFrom(QObject* target);
    template <typename Control, typename Derived>
    Control* clickedFrom(QObject* target, void (Derived::*handler)()) {
        auto* control = platform::elementAs<Control>(target);
        connect(control, &QAbstractButton::clicked, static_cast<Derived*>(this), handler);
        return control;
    }

    bool _contentLoaded = false;

private:
    QUrl markup_;
    QLabel* statusLine_ = nullptr;
};

} // namespace pivora
