// Icons for the symbol and glyph values pages set: the freedesktop icon theme's image where the
// theme has one, else a drawing of our own, so a page reads right on a bare system. UI thread.
#pragma once

#include <QIcon>
#include <QString>

namespace pivora::platform {

class IconArt {
public:
    // A Symbol value (see SymbolIcon.h); an unknown value gives a plain circle.
    static QIcon symbolIcon(int symbol);
    // A one-character glyph string (see FontIcon.h); an unknown glyph is drawn as text.
    static QIcon glyphIcon(const QString& glyph);
};

} // namespace pivora::platform
