// Reads a page's Qt Designer form from its file at run time, with the platform's own controls made
// by class name, for tests that hold a compiled form against its file or load a form of their
// own. installFormReader() makes ComponentLoader use it for forms not compiled in.
#pragma once

#include "platform/media/CaptureElement.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/ComponentLoader.h"
#include "platform/ui/FontIcon.h"
#include "platform/ui/Image.h"
#include "platform/ui/ListView.h"
#include "platform/ui/SymbolIcon.h"
#include "platform/ui/TextBlock.h"
#include "platform/ui/Viewbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QUiLoader>
#include <QUrl>
#include <stdexcept>

namespace pivora::test {

class PageUiLoader : public QUiLoader {
public:
    using QUiLoader::QUiLoader;

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* widget = createOwn(className, parent);
        if (!widget)
            return QUiLoader::createWidget(className, parent, name);
        widget->setObjectName(name);
        return widget;
    }

private:
    static QWidget* createOwn(const QString& className, QWidget* parent) {
        using namespace platform;
        if (className == QLatin1String("Image"))
            return new Image(parent);
        if (className == QLatin1String("Canvas"))
            return new Canvas(parent);
        if (className == QLatin1String("SymbolIcon"))
            return new SymbolIcon(parent);
        if (className == QLatin1String("FontIcon"))
            return new FontIcon(parent);
        if (className == QLatin1String("Viewbox"))
            return new Viewbox(parent);
        if (className == QLatin1String("TextBlock"))
            return new TextBlock(parent);
        if (className == QLatin1String("ListView"))
            return new ListView(parent);
        if (className == QLatin1String("CaptureElement"))
            return new CaptureElement(parent);
        return nullptr;
    }
};

inline QWidget* readForm(QWidget* parent, const QUrl& markup) {
    const QString path = markup.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + markup.path()
                         : markup.isLocalFile()                  ? markup.toLocalFile()
                                                                 : markup.toString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("markup not found: " + markup.toString().toStdString());
    // QUiLoader loads every Designer plugin on the library paths as it is made, for custom
    // widgets; the forms need none, and the one Qt ships pulls in Qt Quick. So it is made with
    // the paths set aside.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    PageUiLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    QWidget* root = loader.load(&file, parent);
    if (!root)
        throw std::runtime_error("markup not loaded: " + loader.errorString().toStdString());
    return root;
}

inline void installFormReader() {
    platform::ComponentLoader::setFormReader(&readForm);
}

} // namespace pivora::test
