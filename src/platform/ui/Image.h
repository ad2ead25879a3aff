// Shows a display bitmap inside its declared Width by Height, scaled to fit and keeping its
// aspect; reports taps (with the position relative to the image) and the pointer entering and
// leaving. UI thread; owned by its parent widget.
#pragma once

#include "platform/imaging/BitmapImage.h"

#include <QMetaObject>
#include <QPointF>
#include <QWidget>
#include <memory>

namespace pivora::platform {

class Image : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double declaredWidth READ Width WRITE setWidth)
    Q_PROPERTY(double declaredHeight READ Height WRITE setHeight)
    // The markup's initial picture: an address a new BitmapImage is loaded from.
    Q_PROPERTY(QString uriSource READ uriSource WRITE setUriSource)
public:
    explicit Image(QWidget* parent = nullptr);

    std::shared_ptr<BitmapImage> Source() const { return source_; }
    // Repaints whenever the bitmap's content changes; null shows nothing.
    void setSource(std::shared_ptr<BitmapImage> source);

    QString uriSource() const;
    void setUriSource(const QString& uri);

    // The declared size; the widget takes exactly this size.
    double Width() const { return declaredWidth_; }
    double Height() const { return declaredHeight_; }
    void setWidth(double width);
    void setHeight(double height);

    QSize sizeHint() const override;
    // Where the bitmap is drawn, in the image's coordinates; empty without a bitmap.
    QRectF shownRect() const;

Q_SIGNALS:
    void Tapped(QPointF position);
    void PointerEntered();
    void PointerExited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::shared_ptr<BitmapImage> source_;
    QMetaObject::Connection sourceChanged_;
    double declaredWidth_ = 0;
    double declaredHeight_ = 0;
    QPointF pressedAt_;
    bool pressed_ = false;
};

} // namespace pivora::platform
