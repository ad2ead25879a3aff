#include "camera/CameraResolution.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace pivora {

using platform::MediaEncodingProperties;

CameraResolution::CameraResolution(std::optional<MediaEncodingProperties> properties) {
    if (!properties)
        throw ArgumentNullError("properties");
    if (properties->kind != MediaEncodingProperties::Kind::Image &&
        properties->kind != MediaEncodingProperties::Kind::Video)
        throw ArgumentError("Argument is of the wrong type. Required: ImageEncodingProperties or "
                            "VideoEncodingProperties.",
                            "properties");
    _properties = *properties;
}

quint32 CameraResolution::FrameRate() const {
    if (_properties.kind != MediaEncodingProperties::Kind::Video ||
        _properties.FrameRateDenominator == 0)
        return 0;
    return _properties.FrameRateNumerator / _properties.FrameRateDenominator;
}

double CameraResolution::AspectRatio() const {
    if (Height() == 0)
        return std::nan("");
    // nearbyint follows the default rounding mode, which sends halves to the even neighbour.
    return std::nearbyint(double(Width()) / double(Height()) * 100.0) / 100.0;
}

namespace {

// The locale's decimal point, but no group separators and no exponent: a ratio of a 100000x1
// format reads "100000". The ratio has at most two decimals, so the shortest fixed form is exact.
QString ratioText(double ratio) {
    if (std::isnan(ratio))
        return QStringLiteral("NaN");
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(ratio, 'f', QLocale::FloatingPointShortest);
}

} // namespace

QString CameraResolution::GetFriendlyName(bool showFrameRate) const {
    QString name = QString::number(Width()) + QLatin1Char('x') + QString::number(Height()) +
                   QStringLiteral(" [") + ratioText(AspectRatio()) + QStringLiteral("] ");
    if (showFrameRate && _properties.kind == MediaEncodingProperties::Kind::Video)
        name += QString::number(FrameRate()) + QStringLiteral("FPS ");
    return name + _properties.Subtype;
}

void CameraResolution::rank(std::vector<CameraResolution>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        // The product wraps as an unsigned 32-bit number would.
        const quint32 pa = a.Height() * a.Width();
        const quint32 pb = b.Height() * b.Width();
        if (pa != pb)
            return pa > pb;
        return a.FrameRate() > b.FrameRate();
    });
}

bool CameraResolution::matchesAspectRatio(double ratio) const {
    return std::abs(AspectRatio() - ratio) < 0.015; // false for NaN
}

} // namespace pivora
