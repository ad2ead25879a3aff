// A dark colour scheme for the whole app while it lives, as a dark desktop theme gives one, and
// how far a control stands out from what lies behind it on screen.
#pragma once

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <algorithm>

namespace pivora::test {

class DarkScheme {
public:
    DarkScheme() : before_(QApplication::palette()) {
        QPalette dark;
        const QColor ink(0xee, 0xee, 0xee);
        for (auto [role, color] : {std::pair{QPalette::Window, QColor(0x2b, 0x2b, 0x2b)},
                                   {QPalette::WindowText, ink},
                                   {QPalette::Base, QColor(0x1e, 0x1e, 0x1e)},
                                   {QPalette::AlternateBase, QColor(0x33, 0x33, 0x33)},
                                   {QPalette::Text, ink},
                                   {QPalette::Button, QColor(0x3a, 0x3a, 0x3a)},
                                   {QPalette::ButtonText, ink},
                                   {QPalette::Light, QColor(0x55, 0x55, 0x55)},
                                   {QPalette::Midlight, QColor(0x48, 0x48, 0x48)},
                                   {QPalette::Mid, QColor(0x60, 0x60, 0x60)},
                                   {QPalette::Dark, QColor(0x20, 0x20, 0x20)},
                                   {QPalette::Highlight, QColor(0x3d, 0x7d, 0xd8)},
                                   {QPalette::HighlightedText, Qt::white},
                                   {QPalette::ToolTipBase, QColor(0x33, 0x33, 0x33)},
                                   {QPalette::ToolTipText, ink}})
            dark.setColor(role, color);
        QApplication::setPalette(dark);
    }
    ~DarkScheme() { QApplication::setPalette(before_); }
    DarkScheme(const DarkScheme&) = delete;
    DarkScheme& operator=(const DarkScheme&) = delete;

private:
    QPalette before_;
};

// The spread of lightness over `widget`'s area in a shot of its window: text or an icon on its
// background spreads wide; white on white does not.
inline int contrastIn(const QImage& shot, const QWidget* window, const QWidget* widget) {
    const QRect area = QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()) & shot.rect();
    int lightest = 0;
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int lightness = shot.pixelColor(x, y).lightness();
            lightest = std::max(lightest, lightness);
            darkest = std::min(darkest, lightness);
        }
    }
    return lightest - darkest;
}

} // namespace pivora::test
