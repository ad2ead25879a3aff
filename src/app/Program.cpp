// Process entry: starts the application, which builds one App.
#include "app/App.h"

#include <QApplication>

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("pivora"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Pivora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("pivora"));
    return pivora::platform::Application::Start(argc, argv, [] { new pivora::App(); });
}
