#include "app/App.h"

#include "app/AppResources.h"
#include "app/MainPage.h"
#include "platform/Logging.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <stdexcept>

namespace pivora {

namespace {

// Waits for the window's first frame, says so under pivora.app (start-up is timed to what the
// user sees), then does what can wait until the user sees the page: at the latest after a
// second, for a window that is not shown at once. Watches every event until then.
class FirstFrame : public QObject {
public:
    using QObject::QObject;
    static void start() {
        auto* watch = new FirstFrame(qApp);
        qApp->installEventFilter(watch);
        QTimer::singleShot(std::chrono::seconds(1), watch, &FirstFrame::finish);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched->isWindowType() &&
            static_cast<QWindow*>(watched)->isExposed()) {
            qApp->removeEventFilter(this);
            // The expose draws and flushes the frame before the event loop turns again.
            QTimer::singleShot(0, this, [this] {
                qCDebug(lcApp) << "first frame shown";
                finish();
            });
        }
        return false;
    }

private:
    void finish() {
        if (finished_)
            return;
        finished_ = true;
        qApp->removeEventFilter(this);
        setWindowIcon();
        deleteLater();
    }

    // Decoding the icon took a millisecond of every start; the desktop shows it when it comes.
    // Read as the PNG it is: an icon made from the file name, or a reader left to detect the
    // format, loads every image plugin to ask whether it reads the file.
    static void setWindowIcon() {
        QImageReader icon(QStringLiteral(":/Assets/pivora-128.png"), "png");
        icon.setAutoDetectImageFormat(false);
        QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon.read())));
    }

    bool finished_ = false;
};

} // namespace

App::App() {
    ensureAppResources();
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
    if (e.PrelaunchActivated)
        return;
    if (!rootFrame->Content())
        rootFrame->Navigate(platform::pageTypeOf<MainPage>(), e.Arguments);
    qCDebug(lcApp) << "launched; page" << rootFrame->Content() << "after"
                   << rootFrame->navigations() << "navigations";
    if (!window.isActivated())
        FirstFrame::start();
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
