// One format that a camera stream offers, with its size, frame rate and aspect ratio, and the
// ranking and aspect filter that choose among such formats. A value type, used on the UI thread.
// Held in the previewer's format lists.
#pragma once

#include "platform/media/MediaCapture.h"

#include <QString>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pivora {

// A rejected argument; `paramName()` is the parameter that carried it.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(const std::string& message, std::string paramName)
        : std::invalid_argument(message), paramName_(std::move(paramName)) {}
    const std::string& paramName() const { return paramName_; }

private:
    std::string paramName_;
};

class ArgumentNullError : public ArgumentError {
public:
    explicit ArgumentNullError(std::string paramName)
        : ArgumentError("Value cannot be null.", std::move(paramName)) {}
};

class CameraResolution {
public:
    // Throws ArgumentNullError when `properties` is unset and ArgumentError when it holds
    // neither image nor video properties.
    explicit CameraResolution(std::optional<platform::MediaEncodingProperties> properties);

    quint32 Width() const { return _properties.Width; }
    quint32 Height() const { return _properties.Height; }
    // Truncated; 0 for image properties and for a zero denominator.
    quint32 FrameRate() const;
    // Width / Height to two decimals, halves to even; NaN when Height is 0.
    double AspectRatio() const;
    const platform::MediaEncodingProperties& EncodingProperties() const { return _properties; }

    QString GetFriendlyName(bool showFrameRate) const;

    // Largest pixel count first, then highest frame rate; equals keep their offered order.
    static void rank(std::vector<CameraResolution>& list);
    // Strictly within 0.015 of `ratio`; NaN on either side never matches.
    bool matchesAspectRatio(double ratio) const;

private:
    platform::MediaEncodingProperties _properties;
};

} // namespace pivora
