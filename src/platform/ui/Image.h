// Shows a display bitmap inside its declared Width by Height, scaled to fit and keeping its
// aspect; reports taps (with the position relative to the image, in its declared units) and the
// pointer entering and leaving. Under a Viewbox it takes the box's scale: its size is the
// declared one times the scale. An asset named for one display scale (name.scale-100.png) is
// drawn from name.svg beside it where there is one, so it stays sharp at every scale. UI thread;
// owned by its parent widget.
#pragma once

#include "platform/imaging/BitmapImage.h"

#include <QMetaObject>
#include <QPointF>
#include <QWidget>
#include <memory>

class QSvgRenderer;

namespace pivora::platform {

class Image : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double declaredWidth READ Width WRITE setWidth)
    Q_PROPERTY(double declaredHeight READ Height WRITE setHeight)
    // The markup's initial picture: an address a new BitmapImage is loaded from.
    Q_PROPERTY(QString uriSource READ uriSource WRITE setUriSource)
public:
    explicit Image(QWidget* parent = nullptr);
    ~Image() override;

    std::shared_ptr<BitmapImage> Source() const { return source_; }
    // Repaints whenever the bitmap's content changes; null shows nothing.
    void setSource(std::shared_ptr<BitmapImage> source);

    QString uriSource() const;
    void setUriSource(const QString& uri);

    // The declared size; the widget takes exactly this size (times a Viewbox's scale).
    double Width() const { return declaredWidth_; }
    double Height() const { return declaredHeight_; }
    void setWidth(double width);
    void setHeight(double height);

    QSize sizeHint() const override;
    // Where the bitmap is drawn, in the widget's pixels; empty without a bitmap.
    QRectF shownRect() const;
    // Whether the bitmap is drawn from its vector form.
    bool drawsVector() const;

Q_SIGNALS:
    void Tapped(QPointF position);
    void PointerEntered();
    void PointerExited();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applySize();

    std::shared_ptr<BitmapImage> source_;
    QMetaObject::Connection sourceChanged_;
    // The vector form of the source, while the source still shows what it was loaded with.
    std::shared_ptr<QSvgRenderer> vector_;
    quint64 vectorOf_ = 0;
    double declaredWidth_ = 0;
    double declaredHeight_ = 0;
    bool widthDeclared_ = false;
    bool heightDeclared_ = false;
    QPointF pressedAt_;
    bool pressed_ = false;
};

} // namespace pivora::platform
