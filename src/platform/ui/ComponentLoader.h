// Builds a page's layout from its Qt Designer form, with this layer's own controls, and wires it:
// every element that carries a "connectionId" property is handed, in the order of those
// numbers, to the page's IComponentConnector::Connect. A tool button with a "flyout" property
// (action names, comma-separated) gets a menu of those actions; a button with a "symbol"
// property gets that symbol's icon. A form compiled into the program is built by its code; any
// other is read and parsed from its file. UI thread only.
#pragma once

#include <QObject>
#include <QUrl>
#include <stdexcept>
#include <string>

class QWidget;

namespace pivora::platform {

class IComponentConnector {
public:
    virtual ~IComponentConnector() = default;
    virtual void Connect(int connectionId, QObject* target) = 0;
};

class IComponentConnector2 {
public:
    virtual ~IComponentConnector2() = default;
    virtual IComponentConnector* GetBindingConnector(int connectionId, QObject* target) = 0;
};

// A wired element as the control kind the page expects; a form that gives another kind throws.
template <typename T> T* elementAs(QObject* target) {
    auto* typed = qobject_cast<T*>(target);
    if (!typed)
        throw std::runtime_error("markup element " + target->objectName().toStdString() +
                                 " is not a " + T::staticMetaObject.className());
    return typed;
}

class ComponentLoader {
public:
    // Builds a compiled form's root as a child of `parent`, with everything under it, as
    // reading its .ui would.
    using CompiledForm = QWidget* (*)(QWidget* parent);
    // From now on the form at `markup` is built by `build` instead of being read.
    static void addCompiled(const QUrl& markup, CompiledForm build);

    // `markup` is a qrc: address or a file path. The form's root becomes `component`'s only
    // child, filling it. Throws std::runtime_error when the form cannot be read or built.
    static void load(QWidget* component, const QUrl& markup);
};

} // namespace pivora::platform
