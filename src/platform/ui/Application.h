// The application object: start-up with a callback, launches (the first and each later one that
// another process hands over), and suspension. One per process, on the UI thread; it lives until
// the event loop ends. Start() owns the QApplication and the single-instance socket.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

class QWidget;

namespace pivora::platform {

struct LaunchActivatedEventArgs {
    QString Arguments;
    bool PrelaunchActivated = false;
};

// Completing a deferral tells the system that the app is done preparing for suspension.
class SuspendingDeferral {
public:
    void Complete() { completed_->store(true); }

private:
    friend class SuspendingOperation;
    explicit SuspendingDeferral(std::shared_ptr<std::atomic<bool>> completed)
        : completed_(std::move(completed)) {}
    std::shared_ptr<std::atomic<bool>> completed_;
};

class SuspendingOperation {
public:
    SuspendingDeferral GetDeferral() const {
        taken_->store(true);
        return SuspendingDeferral(completed_);
    }
    bool deferralTaken() const { return taken_->load(); }
    bool deferralCompleted() const { return completed_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> taken_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> completed_ = std::make_shared<std::atomic<bool>>(false);
};

struct SuspendingEventArgs {
    platform::SuspendingOperation SuspendingOperation;
};

enum class ComponentResourceLocation { Application, Nested };

class Application : public QObject {
    Q_OBJECT
public:
    // Becomes Current(); raises Suspending when Qt reports the application suspended.
    Application();
    ~Application() override;

    static Application* Current();

    // The process's run: without a display (nor a platform given by QT_QPA_PLATFORM or
    // -platform), a one-line message and status 1. Else a QApplication; when another instance of
    // this user session already runs, hands it the arguments and returns 0; otherwise calls
    // `callback` (which constructs the Application), launches it with the arguments and runs the
    // event loop. A launch that throws ends the process with status 1, its message printed.
    static int Start(int& argc, char** argv, const std::function<void()>& callback);

    virtual void OnLaunched(const LaunchActivatedEventArgs& e);

    // Builds `component`'s markup from the Qt resource or file at `resourceLocator`; see
    // ComponentLoader.
    static void LoadComponent(QWidget* component, const QUrl& resourceLocator,
                              ComponentResourceLocation location);

    // What Qt's suspended state raises; public so that a session manager or a test can too.
    void raiseSuspending();

Q_SIGNALS:
    void Suspending(QObject* sender, const pivora::platform::SuspendingEventArgs& e);
};

} // namespace pivora::platform
