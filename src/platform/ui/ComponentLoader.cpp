/*
 * Turns a markup address into a widget tree inside a component. A builder registered for the
 * address comes first, then the installed reader. The root is laid out and decorated before its
 * numbered elements reach the component's connector, so Connect sees icons and menus in place.
 * Builders and reader live in static storage and must be registered before the load that needs
 * them.
 */
#include "platform/ui/ComponentLoader.h"

#include "platform/ui/IconArt.h"
#include "platform/ui/KeyboardFocus.h"

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>
#include <vector>

namespace pivora::platform {

namespace {

QString resourcePath(const QUrl& markup) {
    // The address qrc:/ui/a.ui becomes :/ui/a.ui, the path Qt opens resources by. Registering and
    // loading both convert here, so their keys agree.
    if (markup.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + markup.path();
    return markup.isLocalFile() ? markup.toLocalFile() : markup.toString();
}

QHash<QString, ComponentLoader::CompiledForm>& compiledForms() {
    static QHash<QString, ComponentLoader::CompiledForm> forms;
    return forms;
}

ComponentLoader::FormReader& formReader() {
    static ComponentLoader::FormReader reader = nullptr;
    return reader;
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
            // Names are trimmed, so "a, b" finds both; a name without an action is skipped.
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

void ComponentLoader::setFormReader(FormReader reader) {
    formReader() = reader;
}

void ComponentLoader::load(QWidget* component, const QUrl& markup) {
    // An unregistered address yields a null pointer here, which leads on to the reader.
    const CompiledForm compiled = compiledForms().value(resourcePath(markup));
    QWidget* root = nullptr;
    if (compiled)
        root = compiled(component);
    else if (formReader())
        root = formReader()(component, markup);
    else
        throw std::runtime_error("markup not compiled in: " + markup.toString().toStdString());

    // The component must not have a layout yet, as Qt refuses a second one.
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
    // findChildren leaves out the object it is called on, so the root is added by hand.
    collect(root);
    for (QObject* object : root->findChildren<QObject*>())
        collect(object);
    // Stable, so elements that share a number keep the order they were found in.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, object] : numbered)
        connector->Connect(id, object);
}

} // namespace pivora::platform
