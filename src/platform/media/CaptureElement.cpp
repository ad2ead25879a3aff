#include "platform/media/CaptureElement.h"

#include "platform/media/MediaCapture.h"

#include <QPainter>

namespace pivora::platform {

CaptureElement::CaptureElement(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CaptureElement::~CaptureElement() {
    if (source_)
        source_->detachPreview(this);
}

void CaptureElement::setSource(MediaCapture* capture) {
    if (source_ == capture)
        return;
    if (source_)
        source_->detachPreview(this);
    source_ = capture;
    frame_ = QImage();
    update();
    if (capture)
        capture->attachPreview(this);
}

MediaCapture* CaptureElement::source() const {
    return source_;
}

QSize CaptureElement::pictureSize(QSize frame) const {
    if (!shown_ || !isVisible() || frame.isEmpty())
        return {};
    return frame.scaled((QSizeF(size()) * devicePixelRatioF()).toSize(), Qt::KeepAspectRatio);
}

QRect CaptureElement::pictureRect() const {
    if (frame_.isNull())
        return {};
    const QSize picture = frame_.deviceIndependentSize().toSize();
    QRect target(QPoint(0, 0), picture.scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    return target;
}

void CaptureElement::showFrame(const QImage& frame) {
    const QRect before = pictureRect();
    frame_ = frame;
    if (!frame_.isNull() && devicePixelRatioF() != 1.0)
        frame_.setDevicePixelRatio(devicePixelRatioF());
    // Only the picture is repainted; the bars beside it stay as they are.
    const QRect after = pictureRect();
    update(before == after ? after : before.united(after));
}

void CaptureElement::paintEvent(QPaintEvent*) {
    if (frame_.isNull())
        return;
    const QRect target = pictureRect();
    QPainter painter(this);
    if (frame_.deviceIndependentSize().toSize() == target.size()) {
        painter.drawImage(target.topLeft(), frame_);
        return;
    }
    // A frame of the size before a resize, until the next one comes at the new size.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame_);
}

void CaptureElement::resizeEvent(QResizeEvent*) {
    areaChanged();
}

void CaptureElement::showEvent(QShowEvent*) {
    shown_ = true;
    areaChanged();
}

void CaptureElement::hideEvent(QHideEvent*) {
    shown_ = false;
    areaChanged();
}

void CaptureElement::areaChanged() {
    if (source_)
        source_->previewAreaChanged(this);
}

} // namespace pivora::platform
