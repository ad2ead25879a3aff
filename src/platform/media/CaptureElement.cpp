#include "platform/media/CaptureElement.h"

#include "platform/media/MediaCapture.h"

#include <QPainter>

namespace pivora::platform {

// Covers exactly the picture and paints every pixel of it, so Qt paints nothing under it for
// a frame (the page's panel, its placeholder); the bars beside it are the page's own.
class CaptureElement::Surface : public QWidget {
public:
    explicit Surface(CaptureElement* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QImage& frame = owner_->frame_;
        if (frame.isNull())
            return;
        QPainter painter(this);
        if (frame.deviceIndependentSize().toSize() == size()) {
            painter.drawImage(QPoint(0, 0), frame);
            return;
        }
        // A frame of the size before a resize, until the next one comes at the new size.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), frame);
    }

private:
    CaptureElement* owner_;
};

CaptureElement::CaptureElement(QWidget* parent) : QWidget(parent), surface_(new Surface(this)) {
    surface_->hide();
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
    showFrame(QImage());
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
    frame_ = frame;
    if (!frame_.isNull() && devicePixelRatioF() != 1.0)
        frame_.setDevicePixelRatio(devicePixelRatioF());
    const QRect picture = pictureRect();
    if (surface_->geometry() != picture)
        surface_->setGeometry(picture);
    surface_->setVisible(!picture.isEmpty());
    surface_->update();
}

void CaptureElement::resizeEvent(QResizeEvent*) {
    surface_->setGeometry(pictureRect());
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
