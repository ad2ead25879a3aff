// A one-line text that never widens its layout: text that does not fit is elided, and control
// characters show as spaces. text() keeps the text exactly as set. UI thread.
#pragma once

#include <QLabel>

namespace pivora::platform {

class TextBlock : public QLabel {
    Q_OBJECT
public:
    explicit TextBlock(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // What is painted for `text` at `width` pixels.
    QString shownText(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pivora::platform
