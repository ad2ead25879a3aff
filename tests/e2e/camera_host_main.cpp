// The camera side of the two-instance tests: the app's own App, frame and camera page in a process
// of its own. Prints "status: <text>" whenever the camera page's status line changes and "page"
// whenever a new camera page is shown, so the test can follow it from outside.
#include "app/App.h"
#include "app/CameraModePage.h"
#include "platform/runtime/TerminationSignals.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    pivora::App app;
    auto& window = pivora::platform::Window::Current();
    auto* frame = new pivora::platform::Frame();
    window.setContent(frame);
    window.Activate();
    frame->Navigate(pivora::platform::pageTypeOf<pivora::CameraModePage>());

    QPointer<QWidget> shown;
    QString last;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* page = frame->Content();
        if (page != shown) {
            shown = page;
            last.clear();
            std::printf("page\n");
        }
        if (auto* status =
                page ? page->findChild<QLabel*>(QStringLiteral("TextBlockStatus2")) : nullptr) {
            if (status->text() != last) {
                last = status->text();
                std::printf("status: %s\n", last.toUtf8().constData());
            }
        }
        std::fflush(stdout);
    });
    watch.start(20);
    pivora::platform::quitOnTerminationSignals();
    const int status = qapp.exec();
    // As the app does at its end: the page is released before the application.
    window.deleteContent();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
