// A one-character glyph drawn as an icon, keeping the glyph text it was given. UI thread; owned
// by its parent widget.
#pragma once

#include <QString>
#include <QWidget>

namespace pivora::platform {

// Glyphs the pages use, as code points of the symbol font.
namespace Glyph {
inline const QString FlashOff = QString(QChar(0xEC8A));
inline const QString FlashOn = QString(QChar(0xE754));
inline const QString Rotate = QString(QChar(0xE7AD));
inline const QString Focus = QString(QChar(0xE8B3));
} // namespace Glyph

class FontIcon : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString glyph READ Glyph WRITE setGlyph)
public:
    explicit FontIcon(QWidget* parent = nullptr);

    QString Glyph() const { return glyph_; }
    void setGlyph(const QString& glyph);

    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString glyph_;
};

} // namespace pivora::platform
