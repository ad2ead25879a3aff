#include "platform/ui/KeyboardFocus.h"

#include <QEvent>
#include <QStyle>
#include <QWidget>

namespace pivora::platform {

namespace {

class Marker : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
            return false;
        auto* control = static_cast<QWidget*>(watched);
        const bool visible = event->type() == QEvent::FocusIn &&
                             control->window()->testAttribute(Qt::WA_KeyboardFocusChange);
        if (control->property(KeyboardFocus::kProperty).toBool() != visible) {
            control->setProperty(KeyboardFocus::kProperty, visible);
            // A style sheet reads dynamic properties when it polishes.
            control->style()->unpolish(control);
            control->style()->polish(control);
            control->update();
        }
        return false;
    }
};

} // namespace

void KeyboardFocus::track(QWidget* control) {
    static Marker* marker = new Marker; // one for every control, for the life of the process
    control->setProperty(kProperty, false);
    control->installEventFilter(marker);
}

} // namespace pivora::platform
