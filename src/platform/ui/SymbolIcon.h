// A symbol drawn as an icon, keeping the Symbol value it was given. UI thread; owned by its
// parent widget.
#pragma once

#include <QWidget>

namespace pivora::platform {

// Values of the symbol font's code points.
enum class Symbol : int {
    Help = 0xE11B,
    Camera = 0xE114,
    Video = 0xE116,
    Switch = 0xE13C,
    Stop = 0xE15B,
    Link = 0xE167,
    Remove = 0xE108,
    Contact = 0xE13D,
    Rotate = 0xE14A,
    Target = 0xE1D2,
    Phone = 0xE1C9,
};

class SymbolIcon : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int symbol READ symbolCode WRITE setSymbolCode)
public:
    explicit SymbolIcon(QWidget* parent = nullptr);
    explicit SymbolIcon(platform::Symbol symbol, QWidget* parent = nullptr);

    platform::Symbol Symbol() const { return symbol_; }
    void setSymbol(platform::Symbol symbol);
    int symbolCode() const { return int(symbol_); }
    void setSymbolCode(int code) { setSymbol(platform::Symbol(code)); }

    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::Symbol symbol_ = platform::Symbol::Camera;
};

} // namespace pivora::platform
