/*
 * Supplies icons as line drawings on a 24-unit square, in places only when the desktop's icon
 * theme has none. symbolIcon and glyphIcon pick a drawing function, and drawn() wraps it in an
 * engine that runs it afresh at each paint. The engine maps the square to the target, sets pen and
 * brush and restores the painter afterwards, so a drawing function works in grid units and may
 * change the painter's state freely.
 */
#include "platform/ui/IconArt.h"

#include "platform/ui/FontIcon.h"
#include "platform/ui/SymbolIcon.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>
#include <functional>

namespace pivora::platform {

namespace {

using Draw = std::function<void(QPainter&)>;

// Draws on a 24-unit square, stroked in the palette's text colour, at the size it is painted:
// only the sizes shown are ever drawn, and a paint into a widget draws straight into it.
class DrawnIconEngine : public QIconEngine {
public:
    explicit DrawnIconEngine(Draw draw) : draw_(std::move(draw)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // The shorter side sets the scale and the spare room is split evenly: a 40 by 24 rectangle
        // gives side 24, moved 8 to the right.
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0)
            return;
        // Read at each paint, so an existing icon takes up a changed palette the next time it is
        // drawn.
        const QPalette palette = QApplication::palette();
        const QColor ink = palette.color(
            mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::WindowText);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        // Stroke widths scale as well: the 1.8 pen below comes out 3.6 wide at side 48.
        painter->scale(side / 24.0, side / 24.0);
        painter->setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        draw_(*painter);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // A new pixmap's content is undefined, and the drawing covers only part of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        // Reports the square that paint() fills, so a request for 32 by 20 gives 20 by 20.
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    // QIcon clones its engine when a shared icon is about to be changed; the copy carries its own
    // drawing function.
    QIconEngine* clone() const override { return new DrawnIconEngine(draw_); }

private:
    Draw draw_;
};

QIcon drawn(const Draw& draw) {
    // The QIcon owns the engine and deletes it with its last copy.
    return QIcon(new DrawnIconEngine(draw));
}

QIcon themed(const QString& name, const Draw& fallback) {
    // Decided when the icon is made: one that fell back to the drawing keeps it, even if a later
    // theme has the name.
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return drawn(fallback);
}

void camera(QPainter& p) {
    p.drawRoundedRect(QRectF(3, 7, 18, 13), 2.5, 2.5);
    p.drawLine(QPointF(8.5, 7), QPointF(10, 4.5));
    p.drawLine(QPointF(10, 4.5), QPointF(14, 4.5));
    p.drawLine(QPointF(14, 4.5), QPointF(15.5, 7));
    p.drawEllipse(QPointF(12, 13.5), 3.6, 3.6);
}

void video(QPainter& p) {
    p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
    QPainterPath lens;
    lens.moveTo(15.5, 10.5);
    lens.lineTo(21.5, 7.5);
    lens.lineTo(21.5, 16.5);
    lens.lineTo(15.5, 13.5);
    p.drawPath(lens);
}

void stop(QPainter& p) {
    // Filled with the pen's colour, so the square turns to the disabled ink together with its
    // outline.
    p.setBrush(p.pen().color());
    p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
}

void help(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9, 9);
    QPainterPath hook;
    hook.moveTo(9.2, 9.6);
    hook.cubicTo(9.2, 6.4, 14.8, 6.4, 14.8, 9.6);
    hook.cubicTo(14.8, 11.6, 12, 11.8, 12, 14);
    p.drawPath(hook);
    // With the round-capped pen a point comes out as a dot as wide as the stroke.
    p.drawPoint(QPointF(12, 17.2));
}

void info(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 11), QPointF(12, 17));
    p.drawPoint(QPointF(12, 7.6));
}

void modeSwitch(QPainter& p) {
    p.drawLine(QPointF(4, 8), QPointF(19, 8));
    p.drawLine(QPointF(15.5, 4.5), QPointF(19, 8));
    p.drawLine(QPointF(15.5, 11.5), QPointF(19, 8));
    p.drawLine(QPointF(20, 16), QPointF(5, 16));
    p.drawLine(QPointF(8.5, 12.5), QPointF(5, 16));
    p.drawLine(QPointF(8.5, 19.5), QPointF(5, 16));
}

void link(QPainter& p) {
    p.drawRoundedRect(QRectF(2.5, 9, 10, 6), 3, 3);
    p.drawRoundedRect(QRectF(11.5, 9, 10, 6), 3, 3);
}

void unlink(QPainter& p) {
    // The halves stand 3 units apart, from 10.5 to 13.5, where those of link() overlap by 1.
    p.drawRoundedRect(QRectF(2, 9, 8.5, 6), 3, 3);
    p.drawRoundedRect(QRectF(13.5, 9, 8.5, 6), 3, 3);
    p.drawLine(QPointF(12, 4), QPointF(12, 7));
    p.drawLine(QPointF(12, 17), QPointF(12, 20));
}

void phone(QPainter& p) {
    p.drawRoundedRect(QRectF(7, 2.5, 10, 19), 2, 2);
    p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
}

void rotate(QPainter& p) {
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. This
    // one runs from 60 to 340 degrees, leaving a gap of 80 on the right; its start, near (15.8,
    // 5.5), is where the two arrowhead lines meet.
    p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 280 * 16);
    p.drawLine(QPointF(15.8, 5.5), QPointF(16.2, 9.6));
    p.drawLine(QPointF(15.8, 5.5), QPointF(19.8, 5.9));
}

void target(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 7.5, 7.5);
    p.drawEllipse(QPointF(12, 12), 3, 3);
    p.drawLine(QPointF(12, 1.5), QPointF(12, 4.5));
    p.drawLine(QPointF(12, 19.5), QPointF(12, 22.5));
    p.drawLine(QPointF(1.5, 12), QPointF(4.5, 12));
    p.drawLine(QPointF(19.5, 12), QPointF(22.5, 12));
}

QPainterPath bolt() {
    QPainterPath path;
    path.moveTo(13.5, 2.5);
    path.lineTo(5.5, 13.5);
    path.lineTo(11.5, 13.5);
    path.lineTo(10.5, 21.5);
    path.lineTo(18.5, 10.5);
    path.lineTo(12.5, 10.5);
    // Joins the last point to the first, so the outline has no gap when the bolt is stroked.
    path.closeSubpath();
    return path;
}

void flashOn(QPainter& p) {
    // A fixed colour: only the outline follows the palette, so a disabled icon keeps this fill.
    p.setBrush(QColor(0xf5, 0xb0, 0x00));
    p.drawPath(bolt());
}

void flashOff(QPainter& p) {
    p.drawPath(bolt());
    p.drawLine(QPointF(4, 4), QPointF(20, 20));
}

void circle(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 8, 8);
}

} // namespace

QIcon IconArt::symbolIcon(int symbol) {
    switch (Symbol(symbol)) {
    case Symbol::Camera:
        return themed(QStringLiteral("camera-photo"), camera);
    case Symbol::Video:
        return themed(QStringLiteral("camera-video"), video);
    case Symbol::Stop:
        return themed(QStringLiteral("media-playback-stop"), stop);
    case Symbol::Help:
        return themed(QStringLiteral("help-browser"), help);
    case Symbol::Contact:
        return themed(QStringLiteral("help-about"), info);
    case Symbol::Switch:
        return drawn(modeSwitch);
    case Symbol::Link:
        return drawn(link);
    case Symbol::Remove:
        return drawn(unlink);
    case Symbol::Phone:
        return themed(QStringLiteral("phone"), phone);
    case Symbol::Rotate:
        return themed(QStringLiteral("object-rotate-right"), rotate);
    case Symbol::Target:
        return drawn(target);
    }
    // Numbers that match no case end up here, so a form with an unknown symbol still gets a
    // visible icon.
    return drawn(circle);
}

QIcon IconArt::glyphIcon(const QString& glyph) {
    if (glyph == Glyph::FlashOn)
        return drawn(flashOn);
    if (glyph == Glyph::FlashOff)
        return drawn(flashOff);
    if (glyph == Glyph::Rotate)
        return themed(QStringLiteral("object-rotate-right"), rotate);
    if (glyph == Glyph::Focus)
        return drawn(target);
    // The glyph is captured by value because the engine calls this long after glyphIcon has
    // returned.
    return drawn([glyph](QPainter& p) {
        QFont font = p.font();
        // In grid units, since the painter is already scaled: the text takes 16 of the 24 units at
        // whatever size the icon is shown.
        font.setPixelSize(16);
        p.setFont(font);
        p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, glyph);
    });
}

} // namespace pivora::platform
