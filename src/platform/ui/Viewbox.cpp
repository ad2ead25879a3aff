/*
 * Keeps one child at the size of the whole box, whether it comes through setChild or by being
 * created with the box as its parent.
 */
#include "platform/ui/Viewbox.h"

#include <QChildEvent>

namespace pivora::platform {

Viewbox::Viewbox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Viewbox::setChild(QWidget* child) {
    if (child == child_)
        return;
    QWidget* previous = child_;
    // Set before setParent, whose ChildAdded event then finds child_ filled and adopts nothing; a
    // null child just leaves the box empty.
    child_ = child;
    if (previous)
        delete previous;
    if (child_) {
        child_->setParent(this);
        child_->setGeometry(rect());
        child_->show();
    }
}

void Viewbox::resizeEvent(QResizeEvent*) {
    if (child_)
        child_->setGeometry(rect());
}

void Viewbox::childEvent(QChildEvent* event) {
    // A child given by the markup becomes the child.
    if (event->type() == QEvent::ChildAdded && !child_ && event->child()->isWidgetType())
        child_ = static_cast<QWidget*>(event->child()); // still being built: no geometry yet
    // Polishing follows construction, so the adopted child can take its geometry here.
    if (event->type() == QEvent::ChildPolished && event->child() == child_.data())
        child_->setGeometry(rect());
    QWidget::childEvent(event);
}

} // namespace pivora::platform
