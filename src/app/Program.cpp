// Entry point: starts the Qt application and shows the main window.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pivora"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Pivora"));
    window.setCentralWidget(new QLabel(QStringLiteral("Pivora")));
    window.resize(800, 600);
    window.show();
    return app.exec();
}
