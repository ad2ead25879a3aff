#include "platform/ui/ComponentLoader.h"

#include "platform/media/CaptureElement.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/FontIcon.h"
#include "platform/ui/IconArt.h"
#include "platform/ui/Image.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/ListView.h"
#include "platform/ui/SymbolIcon.h"
#include "platform/ui/TextBlock.h"
#include "platform/ui/Viewbox.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMenu>
#include <QToolButton>
#include <QUiLoader>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>
#include <vector>

namespace pivora::platform {

namespace {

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

QString resourcePath(const QUrl& markup) {
    if (markup.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + markup.path();
    return markup.isLocalFile() ? markup.toLocalFile() : markup.toString();
}

QHash<QString, ComponentLoader::CompiledForm>& compiledForms() {
    static QHash<QString, ComponentLoader::CompiledForm> forms;
    return forms;
}

QWidget* readForm(QWidget* component, const QUrl& markup) {
    QFile file(resourcePath(markup));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("markup not found: " + markup.toString().toStdString());
    // QUiLoader loads every Designer plugin on the library paths as it is made, for custom
    // widgets; the pages build their own controls by class name and need none, and the one Qt
    // ships pulls in Qt Quick. So it is made with the paths set aside.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    PageUiLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    QWidget* root = loader.load(&file, component);
    if (!root)
        throw std::runtime_error("markup not loaded: " + loader.errorString().toStdString());
    return root;
}

void decorate(QWidget* root) {
    for (auto* button : root->findChildren<QAbstractButton*>())
        KeyboardFocus::track(button);
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        const QVariant symbol = button->property("symbol");
        if (symbol.isValid())
            button->setIcon(IconArt::symbolIcon(symbol.toInt()));
    }
    for (auto* button : root->findChildren<QToolButton*>()) {
        const QString flyout = button->property("flyout").toString();
        if (flyout.isEmpty())
            continue;
        auto* menu = new QMenu(button);
        for (const QString& name : flyout.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (auto* action = root->findChild<QAction*>(name.trimmed()))
                menu->addAction(action);
        }
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
    }
}

} // namespace

void ComponentLoader::addCompiled(const QUrl& markup, CompiledForm build) {
    compiledForms().insert(resourcePath(markup), build);
}

void ComponentLoader::load(QWidget* component, const QUrl& markup) {
    // Reading and parsing a form costs more than building what it describes.
    const CompiledForm compiled = compiledForms().value(resourcePath(markup));
    QWidget* root = compiled ? compiled(component) : readForm(component, markup);

    auto* layout = new QVBoxLayout(component);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    decorate(root);

    auto* connector = dynamic_cast<IComponentConnector*>(component);
    if (!connector)
        return;
    std::vector<std::pair<int, QObject*>> numbered;
    auto collect = [&](QObject* object) {
        const QVariant id = object->property("connectionId");
        if (id.isValid())
            numbered.emplace_back(id.toInt(), object);
    };
    collect(root);
    for (QObject* object : root->findChildren<QObject*>())
        collect(object);
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, object] : numbered)
        connector->Connect(id, object);
}

} // namespace pivora::platform
