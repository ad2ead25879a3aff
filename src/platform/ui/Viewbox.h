// Holds one child and scales it uniformly to fill its area, keeping the child's aspect: the child
// is measured once, when first shown, at its natural size (its size hint, unscaled) and then
// shown at that size times the scale, centred. Our controls under it (Image, Canvas) size, draw and
// report input in their unscaled units, so a page's coordinates are the same at every scale. A
// child with no natural size is stretched over the whole area. UI thread; owned by its parent
// widget.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace pivora::platform {

class Viewbox : public QWidget {
    Q_OBJECT
public:
    explicit Viewbox(QWidget* parent = nullptr);

    QWidget* Child() const { return child_; }
    // Takes ownership; the previous child is deleted.
    void setChild(QWidget* child);

    // How much this box scales its child now; 1 before it is laid out.
    double scale() const { return scale_; }
    // The scale `widget` is shown at: that of every box it lies in.
    static double scaleOf(const QWidget* widget);
    // Sent to the child and everything under it when the scale changes.
    static QEvent::Type ScaleChange();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool event(QEvent* event) override;

private:
    void adopt();
    void arrange();
    void setScale(double scale);

    QPointer<QWidget> child_;
    QSize natural_; // invalid until measured
    double scale_ = 1.0;
};

} // namespace pivora::platform
