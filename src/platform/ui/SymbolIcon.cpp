/*
 * Paints the icon that IconArt gives for the current symbol, looked up at each paint, so a new
 * symbol needs only a repaint.
 */
#include "platform/ui/SymbolIcon.h"

#include "platform/ui/IconArt.h"

#include <QPainter>

namespace pivora::platform {

SymbolIcon::SymbolIcon(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SymbolIcon::SymbolIcon(platform::Symbol symbol, QWidget* parent) : SymbolIcon(parent) {
    symbol_ = symbol;
}

void SymbolIcon::setSymbol(platform::Symbol symbol) {
    symbol_ = symbol;
    update();
}

void SymbolIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int side = qMin(width(), height());
    // The largest centred square: a 40 by 24 widget gives side 24 at x 8, y 0.
    const QRect box((width() - side) / 2, (height() - side) / 2, side, side);
    IconArt::symbolIcon(int(symbol_)).paint(&painter, box);
}

} // namespace pivora::platform
