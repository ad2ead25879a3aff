/*
 * Brings the application up. The constructor registers the compiled-in resources before it loads
 * the icon stored in them. A launch puts a frame in the window if there is none yet, fills an
 * empty frame with the main page and activates the window. A failed navigation throws, and
 * suspension completes at once.
 */
#include "app/App.h"

#include "app/AppResources.h"
#include "app/MainPage.h"
#include "platform/Logging.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QIcon>
#include <stdexcept>

namespace pivora {

App::App() {
    ensureAppResources();
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/Assets/pivora-128.png")));
    InitializeComponent();
    connect(this, &platform::Application::Suspending, this, &App::OnSuspending);
}

void App::InitializeComponent() {
    if (!_contentLoaded)
        _contentLoaded = true;
}

void App::OnLaunched(const platform::LaunchActivatedEventArgs& e) {
    auto& window = platform::Window::Current();
    auto* rootFrame = qobject_cast<platform::Frame*>(window.Content());
    if (!rootFrame) {
        rootFrame = new platform::Frame();
        rootFrame->addNavigationFailed(&App::OnNavigationFailed);
        window.setContent(rootFrame);
    }
    // A prelaunch leaves the frame empty and the window inactive; a later ordinary launch finds
    // that frame and continues from here.
    if (e.PrelaunchActivated)
        return;
    // A frame that already holds a page keeps it.
    if (!rootFrame->Content())
        rootFrame->Navigate(platform::pageTypeOf<MainPage>(), e.Arguments);
    qCDebug(lcApp) << "launched; page" << rootFrame->Content() << "after"
                   << rootFrame->navigations() << "navigations";
    window.Activate();
}

void App::OnNavigationFailed(platform::Frame*, const platform::NavigationFailedEventArgs& e) {
    throw std::runtime_error(("Failed to load Page " + e.SourcePageType).toStdString());
}

void App::OnSuspending(QObject*, const platform::SuspendingEventArgs& e) {
    auto deferral = e.SuspendingOperation.GetDeferral();
    deferral.Complete();
}

} // namespace pivora
