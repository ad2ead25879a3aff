// Reads an encoded image whose format it detects from the content: JPEG through TurboJPEG,
// everything else through Qt's image readers. Created on any thread; holds the encoded bytes,
// so it stays valid when its stream is closed. Shared through std::shared_ptr.
#pragma once

#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/I420Image.h"
#include "platform/imaging/PixelDataProvider.h"
#include "platform/imaging/SoftwareBitmap.h"
#include "platform/streams/IRandomAccessStream.h"

#include <QByteArray>
#include <QImage>
#include <memory>
#include <qcorotask.h>

namespace pivora::platform {

class BitmapDecoder {
public:
    // Reads the whole stream from its first byte, wherever its position stands, and parses the
    // header on the calling thread; completes at once. Throws ImagingError for bytes that no
    // reader recognises.
    static QCoro::Task<std::shared_ptr<BitmapDecoder>>
    CreateAsync(std::shared_ptr<IRandomAccessStream> stream);
    // The same without a task.
    static std::shared_ptr<BitmapDecoder> create(const QByteArray& encoded);

    // Stored sizes, and the sizes once the EXIF orientation is applied.
    quint32 PixelWidth() const { return width_; }
    quint32 PixelHeight() const { return height_; }
    quint32 OrientedPixelWidth() const { return swapped() ? height_ : width_; }
    quint32 OrientedPixelHeight() const { return swapped() ? width_ : height_; }
    int exifOrientation() const { return orientation_; }
    // Qt's name of the format: "jpeg", "png", "bmp", "gif", ...
    QByteArray formatName() const { return format_; }
    const QByteArray& encodedBytes() const { return bytes_; }

    // Decodes on a pool thread; a JPEG's planes are decoded later, where they are taken. Throws
    // ImagingError (undecodable data, a rejected transform), then or where they are taken.
    QCoro::Task<PixelDataProvider> GetPixelDataAsync(BitmapPixelFormat format,
                                                     BitmapAlphaMode alpha,
                                                     platform::BitmapTransform transform,
                                                     ExifOrientationMode exifMode,
                                                     ColorManagementMode colorMode) const;

    // Blocking forms, for pool threads.
    PixelDataProvider getPixelData(BitmapPixelFormat format, BitmapAlphaMode alpha,
                                   const platform::BitmapTransform& transform,
                                   ExifOrientationMode exifMode,
                                   ColorManagementMode colorMode) const;
    // The whole image; `preferBgra` picks the byte order that saves a conversion later.
    // `backing` as for imageops::newImage().
    QImage decodeImage(ExifOrientationMode exifMode, ColorManagementMode colorMode, bool preferBgra,
                       QByteArray* backing = nullptr) const;
    // A JPEG's stored YCbCr planes (EXIF orientation not applied, no colour management), for
    // work that ends in a JPEG again or only scales; null for other formats or on failure.
    I420Image decodeI420() const;

private:
    bool swapped() const { return orientation_ >= 5 && orientation_ <= 8; }
    // Whether these pixels come as the JPEG's planes.
    bool givesPlanes(const platform::BitmapTransform& transform, ExifOrientationMode exifMode,
                     ColorManagementMode colorMode) const;

    QByteArray bytes_;
    QByteArray format_;
    quint32 width_ = 0;
    quint32 height_ = 0;
    int orientation_ = 1;
    bool turbo_ = false;
    int subsampling_ = -1;
    QByteArray iccProfile_;
};

} // namespace pivora::platform
