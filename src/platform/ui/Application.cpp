#include "platform/ui/Application.h"

#include "platform/Logging.h"
#include "platform/runtime/TerminationSignals.h"
#include "platform/ui/ComponentLoader.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cstdio>
#include <thread>

namespace pivora::platform {

namespace {
Application* current = nullptr;
}

Application::Application() {
    current = this;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) {
                    if (s == Qt::ApplicationSuspended)
                        raiseSuspending();
                });
    }
}

Application::~Application() {
    // Keeps an older object's destruction from clearing a newer one's registration.
    if (current == this)
        current = nullptr;
}

Application* Application::Current() {
    return current;
}

void Application::OnLaunched(const LaunchActivatedEventArgs&) {}

void Application::raiseSuspending() {
    SuspendingEventArgs args;
    Q_EMIT Suspending(this, args);
}

void Application::LoadComponent(QWidget* component, const QUrl& resourceLocator,
                                ComponentResourceLocation) {
    ComponentLoader::load(component, resourceLocator);
}

static bool launch(Application* app, const QStringList& arguments) {
    try {
        app->OnLaunched(LaunchActivatedEventArgs{arguments.join(QLatin1Char(' ')), false});
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcApp) << "launch failed:" << error.what();
        std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        qCCritical(lcApp) << "launch failed";
    }
    return false;
}

// Qt aborts without a display, with a core dump and advice to reinstall; say what is missing.
static bool displayGiven(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

int Application::Start(int& argc, char** argv, const std::function<void()>& callback) {
    if (!displayGiven(argc, argv)) {
        std::fprintf(stderr,
                     "%s: no display found; run it in a desktop session or set DISPLAY or "
                     "WAYLAND_DISPLAY (QT_QPA_PLATFORM=offscreen for scripts)\n",
                     qPrintable(QCoreApplication::applicationName()));
        return 1;
    }
    QApplication qapp(argc, argv);
    // Before anything shows: a signal from then on ends the loop once it runs.
    quitOnTerminationSignals();
    const QStringList arguments = qapp.arguments().mid(1);

    QString refused;
    SingleInstance instance(SingleInstance::defaultPath(&refused));
    // Another user's folder must not stop us: the app runs, and says what it cannot promise.
    if (!refused.isEmpty())
        qCWarning(lcApp).noquote()
            << "one instance per session not kept, a later launch opens its own window:" << refused;
    if (instance.handOver(arguments)) {
        qCDebug(lcApp) << "handed the launch to the running instance";
        return 0;
    }

    // Listing every font on the system is a good part of start-up, and the page is built
    // before it measures any text: the list is made on a thread of its own meanwhile, so the
    // page's first text finds it ready or nearly.
    const std::jthread fonts([] { QFontDatabase::families(); });
    callback();
    std::unique_ptr<Application> app(Current());
    if (!app)
        return 1;
    // A later launch of this session reaches the running app as another OnLaunched.
    instance.listen([raw = app.get()](const QStringList& later) {
        if (!launch(raw, later))
            QCoreApplication::exit(1);
    });
    if (!launch(app.get(), arguments))
        return 1;
    const int status = qapp.exec();
    // The pages go before the application: a camera page releases its camera and finishes a
    // recording as it is destroyed.
    Window::Current().deleteContent();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.reset();
    return status;
}

} // namespace pivora::platform
