/*
 * Paints the latest picture of the capture it is attached to, scaled to fit. setSource detaches
 * from the old capture before it attaches to the new one, and showFrame stores each picture and
 * asks for a repaint.
 */
#include "platform/media/CaptureElement.h"

#include "platform/media/MediaCapture.h"

#include <QPainter>

namespace pivora::platform {

CaptureElement::CaptureElement(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CaptureElement::~CaptureElement() {
    // source_ is a QPointer and turns null when the capture is destroyed first, so this does not
    // call a dead object.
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
    // Attached last, so the clearing above cannot wipe a picture of the new source.
    if (capture)
        capture->attachPreview(this);
}

MediaCapture* CaptureElement::source() const {
    return source_;
}

void CaptureElement::showFrame(const QImage& frame) {
    frame_ = frame;
    update();
}

void CaptureElement::paintEvent(QPaintEvent*) {
    if (frame_.isNull())
        return;
    // Uniform: the whole picture, as large as fits, centred.
    QSize size = frame_.size().scaled(this->size(), Qt::KeepAspectRatio);
    // A 640x480 picture in a 1000x600 widget becomes 800x600, with 100 pixels free on each side.
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame_);
}

} // namespace pivora::platform
