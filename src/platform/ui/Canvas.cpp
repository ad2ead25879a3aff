/*
 * Paints shared ellipses and keeps each shape's back pointer in step with the list that holds it.
 * A change to a shape repaints through that pointer, so a shape on no canvas just stores the
 * value. The pointer is set or cleared wherever the list changes, and painting walks the list from
 * first to last.
 */
#include "platform/ui/Canvas.h"

#include "platform/ui/Viewbox.h"

#include <QPainter>
#include <algorithm>

namespace pivora::platform {

void Ellipse::changed() {
    if (parent_)
        parent_->update();
}

void Ellipse::setStroke(std::shared_ptr<SolidColorBrush> brush) {
    stroke_ = std::move(brush);
    changed();
}

void Ellipse::setStrokeThickness(double thickness) {
    thickness_ = thickness;
    changed();
}

void Ellipse::setWidth(double width) {
    width_ = width;
    changed();
}

void Ellipse::setHeight(double height) {
    height_ = height;
    changed();
}

void Canvas::ElementCollection::Append(const Element& element) {
    if (!element)
        return;
    // Also true of this same canvas: a shape already here is taken out first, so it is held once
    // and moves to the top.
    if (Canvas* previous = element->parent_)
        previous->children_.removeOne(element.get());
    element->parent_ = owner_;
    items_.push_back(element);
    owner_->update();
}

void Canvas::ElementCollection::Clear() {
    for (const auto& element : items_)
        element->parent_ = nullptr;
    items_.clear();
    owner_->update();
}

void Canvas::ElementCollection::removeOne(Ellipse* element) {
    // The caller must hold its own reference to the shape: this can drop the collection's, and the
    // shape is still written to afterwards.
    std::erase_if(items_, [element](const Element& e) { return e.get() == element; });
    element->parent_ = nullptr;
    owner_->update();
}

Canvas::Canvas(QWidget* parent) : QWidget(parent), children_(this) {
    setAttribute(Qt::WA_NoSystemBackground);
}

Canvas::~Canvas() {
    // The shapes may live on (they are shared); they must not point at a dead canvas.
    for (const auto& element : children_.items_)
        element->parent_ = nullptr;
}

void Canvas::SetLeft(Ellipse& element, double left) {
    element.left_ = left;
    element.changed();
}

void Canvas::SetTop(Ellipse& element, double top) {
    element.top_ = top;
    element.changed();
}

bool Canvas::event(QEvent* event) {
    // The scale is read while painting, so a new one shows only after a repaint.
    if (event->type() == Viewbox::ScaleChange())
        update();
    return QWidget::event(event);
}

void Canvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = Viewbox::scaleOf(this);
    painter.scale(scale, scale);
    painter.setBrush(Qt::NoBrush);
    for (const auto& element : children_.items_) {
        if (!element->stroke_ || element->thickness_ <= 0)
            continue;
        // The pen straddles its path, half on each side: width 10 with thickness 2 draws an
        // ellipse 8 wide, starting 1 in.
        const double t = element->thickness_;
        painter.setPen(QPen(element->stroke_->Color, t));
        // The stroke lies inside the shape's box.
        painter.drawEllipse(QRectF(element->left_ + t / 2, element->top_ + t / 2,
                                   std::max(0.0, element->width_ - t),
                                   std::max(0.0, element->height_ - t)));
    }
}

} // namespace pivora::platform
