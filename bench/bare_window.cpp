// The start-up baseline: a bare Qt window in a program of its own that links Qt Widgets alone,
// so that no library of ours is loaded on its side. Prints "shown" once the window's first frame
// is drawn, as the app's first-frame log says it.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>
#include <cstdio>

namespace {

class FirstFrame : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched->isWindowType() &&
            static_cast<QWindow*>(watched)->isExposed()) {
            qApp->removeEventFilter(this);
            // The expose draws and flushes the frame before the event loop turns again.
            QTimer::singleShot(0, this, [] {
                std::printf("shown\n");
                std::fflush(stdout);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.installEventFilter(new FirstFrame());
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("bare")));
    window.show();
    return app.exec();
}
