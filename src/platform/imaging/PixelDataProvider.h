// The pixels a decoder delivered: tightly packed rows, 4 bytes a pixel. A plain value.
#pragma once

#include <QByteArray>
#include <utility>

namespace pivora::platform {

class PixelDataProvider {
public:
    PixelDataProvider() = default;
    explicit PixelDataProvider(QByteArray pixels) : pixels_(std::move(pixels)) {}
    // Hands the array over; the provider is empty afterwards.
    QByteArray DetachPixelData() { return std::exchange(pixels_, QByteArray()); }

private:
    QByteArray pixels_;
};

} // namespace pivora::platform
