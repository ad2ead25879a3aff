// A layer that places shapes at absolute positions (SetLeft/SetTop), drawn on the canvas
// (over the widgets beneath it, for an overlay). Shapes are shared objects, not widgets, so
// one may outlive the canvas that shows it and move to another canvas. Under a Viewbox, places
// and sizes are in unscaled units and drawn at the box's scale. UI thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace pivora::platform {

class Canvas;

struct SolidColorBrush {
    explicit SolidColorBrush(QColor color) : Color(color) {}
    QColor Color;
};

class Ellipse {
public:
    std::shared_ptr<SolidColorBrush> Stroke() const { return stroke_; }
    void setStroke(std::shared_ptr<SolidColorBrush> brush);
    double StrokeThickness() const { return thickness_; }
    void setStrokeThickness(double thickness);
    double Width() const { return width_; }
    void setWidth(double width);
    double Height() const { return height_; }
    void setHeight(double height);

    // The canvas that shows the shape, or null.
    Canvas* parent() const { return parent_; }

private:
    friend class Canvas;
    void changed();

    std::shared_ptr<SolidColorBrush> stroke_;
    double thickness_ = 1;
    double width_ = 0;
    double height_ = 0;
    double left_ = 0;
    double top_ = 0;
    QPointer<Canvas> parent_;
};

class Canvas : public QWidget {
    Q_OBJECT
    // False lets pointer input pass through to what lies beneath (an overlay).
    Q_PROPERTY(bool IsHitTestVisible READ IsHitTestVisible WRITE setIsHitTestVisible)
public:
    using Element = std::shared_ptr<Ellipse>;

    // The shapes in drawing order (later ones on top).
    class ElementCollection {
    public:
        // A shape shown by another canvas leaves that one first.
        void Append(const Element& element);
        void Clear();
        int Size() const { return int(items_.size()); }
        const Element& at(int index) const { return items_.at(size_t(index)); }

    private:
        friend class Canvas;
        explicit ElementCollection(Canvas* owner) : owner_(owner) {}
        void removeOne(Ellipse* element);
        Canvas* owner_;
        std::vector<Element> items_;
    };

    explicit Canvas(QWidget* parent = nullptr);
    ~Canvas() override;

    bool IsHitTestVisible() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
    void setIsHitTestVisible(bool visible) {
        setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
    }

    ElementCollection& Children() { return children_; }
    const ElementCollection& Children() const { return children_; }

    static void SetLeft(Ellipse& element, double left);
    static void SetTop(Ellipse& element, double top);
    static double GetLeft(const Ellipse& element) { return element.left_; }
    static double GetTop(const Ellipse& element) { return element.top_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ElementCollection children_;
};

} // namespace pivora::platform
