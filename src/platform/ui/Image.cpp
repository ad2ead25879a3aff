/*
 * Draws a shared bitmap scaled into the widget and turns raw mouse events into taps. One signal
 * connection, replaced together with the source, keeps the widget repainting when the bitmap
 * changes. Painting uses the same rectangle that shownRect() reports, so a tap's position can be
 * mapped onto the bitmap through it.
 */
#include "platform/ui/Image.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace pivora::platform {

Image::Image(QWidget* parent) : QWidget(parent) {
    // Painting leaves the bands beside the bitmap untouched, so Qt must still fill the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void Image::setSource(std::shared_ptr<BitmapImage> source) {
    // Others may still hold the old bitmap, and its changes would go on repainting this widget.
    if (sourceChanged_)
        disconnect(sourceChanged_);
    source_ = std::move(source);
    if (source_)
        sourceChanged_ = connect(source_.get(), &BitmapImage::sourceChanged, this,
                                 qOverload<>(&QWidget::update));
    update();
}

QString Image::uriSource() const {
    return source_ ? source_->UriSource().toString() : QString();
}

void Image::setUriSource(const QString& uri) {
    // A new bitmap rather than a changed one, so other holders of the current source are not
    // affected.
    auto bitmap = std::make_shared<BitmapImage>();
    bitmap->setUriSource(QUrl(uri));
    setSource(bitmap);
}

void Image::setWidth(double width) {
    // Kept unrounded for the getter, while the widget gets whole pixels: 99.6 becomes 100.
    declaredWidth_ = width;
    setFixedWidth(qRound(width));
}

void Image::setHeight(double height) {
    declaredHeight_ = height;
    setFixedHeight(qRound(height));
}

QSize Image::sizeHint() const {
    return {qRound(declaredWidth_), qRound(declaredHeight_)};
}

QRectF Image::shownRect() const {
    if (!source_ || source_->image().isNull())
        return {};
    QSizeF size = source_->image().size();
    // A 4000 by 3000 bitmap in a 200 by 200 widget becomes 200 by 150, placed at (0, 25).
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void Image::paintEvent(QPaintEvent*) {
    const QRectF target = shownRect();
    if (target.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, source_->image());
}

void Image::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressedAt_ = event->position();
    }
    event->accept();
}

void Image::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_)
        return;
    // Cleared before the distance test, so a drag ends the press too. The distance adds both axes:
    // 6 right and 5 down count as 11.
    pressed_ = false;
    // A press that moved is a drag, not a tap.
    if ((event->position() - pressedAt_).manhattanLength() > QApplication::startDragDistance())
        return;
    Q_EMIT Tapped(event->position());
}

void Image::enterEvent(QEnterEvent*) {
    Q_EMIT PointerEntered();
}

void Image::leaveEvent(QEvent*) {
    Q_EMIT PointerExited();
}

} // namespace pivora::platform
