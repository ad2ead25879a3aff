// Holds one child and stretches it over its whole area. UI thread; owned by its parent widget.
#pragma once

#include <QPointer>
#include <QWidget>

namespace pivora::platform {

class Viewbox : public QWidget {
    Q_OBJECT
public:
    explicit Viewbox(QWidget* parent = nullptr);

    QWidget* Child() const { return child_; }
    // Takes ownership; the previous child is deleted.
    void setChild(QWidget* child);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QPointer<QWidget> child_;
};

} // namespace pivora::platform
