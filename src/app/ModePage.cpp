#include "app/ModePage.h"

#include "app/AppResources.h"
#include "app/PageChrome.h"
#include "app/StatusObserver.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationView.h"
#include "platform/ui/SizeChanged.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace pivora {

using platform::CoreDispatcherPriority;

ModePage::ModePage(QUrl markup) : markup_(std::move(markup)) {}

ModePage::~ModePage() = default;

void ModePage::InitializeComponent() {
    if (_contentLoaded)
        return;
    _contentLoaded = true;
    ensureAppResources();
    setBaseUri(markup_);
    platform::Application::LoadComponent(this, markup_,
                                         platform::ComponentResourceLocation::Application);
}

platform::IComponentConnector* ModePage::GetBindingConnector(int, QObject*) {
    return nullptr;
}

void ModePage::NotifyUser(const QString& strMessage, NotifyType type) {
    if (Dispatcher().HasThreadAccess()) {
        UpdateStatus(strMessage, type);
        return;
    }
    QPointer<ModePage> self(this);
    Dispatcher().post(CoreDispatcherPriority::Normal, [self, strMessage, type] {
        if (self)
            self->UpdateStatus(strMessage, type);
    });
}

void ModePage::UpdateStatus(const QString& strMessage, NotifyType) {
    statusLine_->setText(strMessage);
    StatusObserver::notify(*this, strMessage);
}

void ModePage::setViewLimits(const QSizeF& minSize) {
    auto& view = platform::ApplicationView::GetForCurrentView();
    view.SetPreferredMinSize(minSize);
    view.TitleBar().setBackgroundColor(QColor(255, 255, 255, 255));
}

QLabel* ModePage::statusLineFrom(QObject* target) {
    statusLine_ = platform::elementAs<QLabel>(target);
    return statusLine_;
}

QWidget* ModePage::rootGridFrom(QObject* target) {
    auto* grid = platform::elementAs<QWidget>(target);
    platform::onSizeChanged(grid, [] { PageChrome::RequestWindowSize(); });
    return grid;
}

QAbstractButton* ModePage::privacyButtonFrom(QObject* target) {
    auto* button = platform::elementAs<QAbstractButton>(target);
    connect(button, &QAbstractButton::clicked, this, [] { PageChrome::OpenPrivacy(); });
    return button;
}

QToolButton* ModePage::helpButtonFrom(QObject* target) {
    auto* button = platform::elementAs<QToolButton>(target);
    connect(button, &QAbstractButton::clicked, this, [] { PageChrome::OpenHelp(); });
    return button;
}

QAction* ModePage::cameraModeItemFrom(QObject* target) {
    auto* item = platform::elementAs<QAction>(target);
    connect(item, &QAction::triggered, this, [this] { PageChrome::SwitchToCameraMode(this); });
    return item;
}

QAction* ModePage::remoteModeItemFrom(QObject* target) {
    auto* item = platform::elementAs<QAction>(target);
    connect(item, &QAction::triggered, this, [this] { PageChrome::SwitchToRemoteMode(this); });
    return item;
}

} // namespace pivora
