#include "platform/ui/Viewbox.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <algorithm>

namespace pivora::platform {

Viewbox::Viewbox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QEvent::Type Viewbox::ScaleChange() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

double Viewbox::scaleOf(const QWidget* widget) {
    double scale = 1.0;
    for (const QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (const auto* box = qobject_cast<const Viewbox*>(w))
            scale *= box->scale_;
    }
    return scale;
}

void Viewbox::setChild(QWidget* child) {
    if (child == child_)
        return;
    QWidget* previous = child_;
    child_ = child;
    natural_ = QSize();
    if (previous)
        delete previous;
    if (child_) {
        child_->setParent(this);
        adopt();
        child_->show();
    }
}

// Input goes to the child where the child takes it, as if the box were not there.
void Viewbox::adopt() {
    setAttribute(Qt::WA_TransparentForMouseEvents,
                 child_->testAttribute(Qt::WA_TransparentForMouseEvents));
    arrange();
}

QSize Viewbox::sizeHint() const {
    if (natural_.isValid())
        return natural_;
    return child_ ? child_->sizeHint() : QSize();
}

void Viewbox::setScale(double scale) {
    if (scale == scale_)
        return;
    scale_ = scale;
    QEvent changed(ScaleChange());
    QCoreApplication::sendEvent(child_, &changed);
    for (QWidget* under : child_->findChildren<QWidget*>())
        QCoreApplication::sendEvent(under, &changed);
}

void Viewbox::arrange() {
    if (!child_)
        return;
    // Measured once shown: a layout counts its hidden widgets as empty.
    if (!natural_.isValid() && isVisible()) {
        setScale(1.0);
        const QSize measured = child_->sizeHint();
        if (measured.isValid() && !measured.isEmpty()) {
            natural_ = measured;
            updateGeometry();
        }
    }
    if (!natural_.isValid()) {
        child_->setGeometry(rect());
        return;
    }
    const double scale =
        std::min(double(width()) / natural_.width(), double(height()) / natural_.height());
    setScale(scale);
    const QSize shown(qRound(natural_.width() * scale), qRound(natural_.height() * scale));
    child_->setGeometry(
        QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown));
}

void Viewbox::showEvent(QShowEvent*) {
    arrange();
}

void Viewbox::resizeEvent(QResizeEvent*) {
    arrange();
}

bool Viewbox::event(QEvent* event) {
    // The child's own layout settles after a scale change and asks again: the place stays.
    if (event->type() == QEvent::LayoutRequest)
        arrange();
    return QWidget::event(event);
}

void Viewbox::childEvent(QChildEvent* event) {
    // A child given by the markup becomes the child.
    if (event->type() == QEvent::ChildAdded && !child_ && event->child()->isWidgetType()) {
        child_ = static_cast<QWidget*>(event->child()); // still being built: no geometry yet
        natural_ = QSize();
    }
    if (event->type() == QEvent::ChildPolished && event->child() == child_.data())
        adopt();
    QWidget::childEvent(event);
}

} // namespace pivora::platform
