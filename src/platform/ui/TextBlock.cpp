#include "platform/ui/TextBlock.h"

#include <QPainter>
#include <QStyle>

namespace pivora::platform {

namespace {
// Long enough for any line that fits a window; the peer's texts can be far longer.
constexpr qsizetype kMaxPainted = 4096;
} // namespace

TextBlock::TextBlock(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

// The contents margins hold a style sheet's padding, which the painted area leaves out too.
QSize TextBlock::minimumSizeHint() const {
    ensurePolished();
    const QMargins m = contentsMargins();
    return {0, fontMetrics().height() + 2 * margin() + m.top() + m.bottom()};
}

QSize TextBlock::sizeHint() const {
    ensurePolished();
    const QMargins m = contentsMargins();
    return {fontMetrics().averageCharWidth() * 20 + m.left() + m.right(),
            fontMetrics().height() + 2 * margin() + m.top() + m.bottom()};
}

QString TextBlock::shownText(int width) const {
    QString shown = text().left(kMaxPainted);
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return fontMetrics().elidedText(shown, Qt::ElideRight, width);
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(),
                          shownText(area.width()), foregroundRole());
}

} // namespace pivora::platform
