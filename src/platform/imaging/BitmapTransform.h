// The geometry applied to pixels by a decoder or an encoder: scale, then flip, then rotate,
// then cut to bounds (given in the coordinates of the scaled and turned image). A plain value.
#pragma once

#include <QtGlobal>
#include <optional>
#include <stdexcept>

namespace pivora::platform {

enum class BitmapRotation { None, Clockwise90Degrees, Clockwise180Degrees, Clockwise270Degrees };
enum class BitmapFlip { None, Horizontal, Vertical };
// Fant averages the source area under each target pixel when shrinking and interpolates
// linearly when enlarging.
enum class BitmapInterpolationMode { NearestNeighbor, Linear, Cubic, Fant };
enum class ExifOrientationMode { IgnoreExifOrientation, RespectExifOrientation };
enum class ColorManagementMode { DoNotColorManage, ColorManageToSRgb };

struct BitmapBounds {
    quint32 X = 0;
    quint32 Y = 0;
    quint32 Width = 0;
    quint32 Height = 0;
};

struct BitmapTransform {
    // Unset means the image's own size on that axis. A set size of 0 is rejected.
    std::optional<quint32> ScaledWidth;
    std::optional<quint32> ScaledHeight;
    BitmapRotation Rotation = BitmapRotation::None;
    BitmapFlip Flip = BitmapFlip::None;
    // Unset means Fant: the best of the four for the preview's mostly shrinking scalings.
    BitmapInterpolationMode InterpolationMode = BitmapInterpolationMode::Fant;
    std::optional<BitmapBounds> Bounds;
};

// What a decoder, an encoder or a display bitmap throws: undecodable bytes, a size or bounds
// it rejects, a format it cannot write.
class ImagingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace pivora::platform
