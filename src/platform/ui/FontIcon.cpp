/*
 * Paints its glyph as a centred square icon, asking IconArt for it anew at each paint.
 */
#include "platform/ui/FontIcon.h"

#include "platform/ui/IconArt.h"

#include <QPainter>

namespace pivora::platform {

FontIcon::FontIcon(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through, so an icon placed on a button does not block its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FontIcon::setGlyph(const QString& glyph) {
    glyph_ = glyph;
    update();
}

void FontIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int side = qMin(width(), height());
    // A 40 by 24 widget gives a side of 24 and a box starting at x = 8.
    const QRect box((width() - side) / 2, (height() - side) / 2, side, side);
    IconArt::glyphIcon(glyph_).paint(&painter, box);
}

} // namespace pivora::platform
