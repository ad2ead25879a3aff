// Builds a page's layout from its Qt Designer form, with this layer's own controls, and wires it:
// every element that carries a "connectionId" property is handed, in the order of those
// numbers, to the page's IComponentConnector::Connect. A tool button with a "flyout" property
// (action names, comma-separated) gets a menu of those actions; a button with a "symbol"
// property gets that symbol's icon. The program's forms are compiled into it and built by their
// code; reading a form's file (tests do, to hold the code against the form) takes a reader they
// install, so the program does not load the form reader's libraries. UI thread only.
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

    // Builds the form at `markup` (a qrc: address or a file path) from its file, under
    // `parent`; throws std::runtime_error when it cannot.
    using FormReader = QWidget* (*)(QWidget* parent, const QUrl& markup);
    // From now on forms that are not compiled in are read by `reader`; none by default.
    static void setFormReader(FormReader reader);

    // The form's root becomes `component`'s only child, filling it. Throws std::runtime_error
    // when the form is neither compiled in nor readable.
    static void load(QWidget* component, const QUrl& markup);
};

} // namespace pivora::platform
