/*
 * A filter object parented to the watched widget turns its resize events into handler calls; the
 * widget deletes the filter with itself, so nobody has to unsubscribe.
 */
#include "platform/ui/SizeChanged.h"

#include <QEvent>
#include <QWidget>

namespace pivora::platform {

namespace {

class SizeChangedFilter : public QObject {
public:
    SizeChangedFilter(QWidget* widget, std::function<void()> handler)
        : QObject(widget), handler_(std::move(handler)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            handler_();
        // False passes the event on, so the widget's own resize handling still runs, after the
        // handler.
        return false;
    }

private:
    std::function<void()> handler_;
};

} // namespace

void onSizeChanged(QWidget* widget, std::function<void()> handler) {
    new SizeChangedFilter(widget, std::move(handler));
}

} // namespace pivora::platform
