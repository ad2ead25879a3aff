// The app's one top-level window and its content; CoreWindow carries the pointer cursor shown
// over the window. UI thread only; created on first use and kept for the life of the process.
#pragma once

#include <QMainWindow>
#include <QPointer>

namespace pivora::platform {

enum class CoreCursorType { Arrow = 0, Cross = 1, Hand = 3, IBeam = 5, Wait = 11 };

class CoreCursor {
public:
    CoreCursor(CoreCursorType type, quint32 id) : type_(type), id_(id) {}
    CoreCursorType Type() const { return type_; }
    quint32 Id() const { return id_; }

private:
    CoreCursorType type_;
    quint32 id_;
};

class CoreWindow {
public:
    CoreCursor PointerCursor() const { return cursor_; }
    void setPointerCursor(const CoreCursor& cursor);

private:
    friend class Window;
    explicit CoreWindow(QWidget* widget) : widget_(widget) {}
    QPointer<QWidget> widget_;
    CoreCursor cursor_{CoreCursorType::Arrow, 1};
};

class Window {
public:
    static Window& Current();

    // The widget the window shows; the window takes ownership. Replacing it deletes the old one.
    QWidget* Content() const;
    void setContent(QWidget* content);
    // Destroys the content now.
    void deleteContent();

    // Shows the window (un-minimised), raises it and gives it the focus.
    void Activate();
    bool isActivated() const { return activated_; }

    CoreWindow& coreWindow() { return core_; }
    QMainWindow* widget() const { return window_; }

private:
    Window();
    QMainWindow* window_;
    CoreWindow core_;
    bool activated_ = false;
};

} // namespace pivora::platform
