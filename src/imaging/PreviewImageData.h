// The preview imaging of both modes: each frame received in remote mode becomes the shared
// display bitmap RotatedImage and a PreviewEvent; each camera frame in camera mode becomes JPEG
// bytes (ResizeImage); and the further conversions, crops, rescales and thumbnails.
// UI thread: every step and event runs there, decoding and encoding of frames past 640 x 480 on
// pool threads. The remote page owns one instance; the frame state is static and outlives every
// instance.
#pragma once

#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/BitmapPropertySet.h"
#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/SoftwareBitmap.h"
#include "platform/imaging/WriteableBitmap.h"
#include "platform/runtime/Async.h"
#include "platform/storage/StorageFile.h"
#include "platform/streams/IRandomAccessStream.h"
#include "platform/streams/InMemoryRandomAccessStream.h"
#include "protocol/EventHandlerList.h"

#include <QByteArray>
#include <QPointF>
#include <QSizeF>
#include <cstdint>
#include <memory>
#include <qcorotask.h>

namespace pivora {

class PreviewImageData {
public:
    class PreviewEventArgs {
    public:
        explicit PreviewEventArgs(std::shared_ptr<platform::BitmapImage> image)
            : PreviewImage(std::move(image)) {}
        std::shared_ptr<platform::BitmapImage> PreviewImage;
    };

    using Stream = std::shared_ptr<platform::IRandomAccessStream>;
    using MemoryStream = std::shared_ptr<platform::InMemoryRandomAccessStream>;

    // Frame chains allowed in progress at once; a frame arriving beyond that is dropped.
    static constexpr int kMaxChainsInFlight = 4;
    // Most pixels in a frame either way over the link. The header's size of a received frame
    // and the width of the frames sent to the phone come from the peer, and every frame in work
    // is held at that size, so its area is what bounds the memory; its sides are free, and a
    // long thin frame is fine. 4096 x 4096 is beyond any screen or camera the app meets.
    static constexpr quint64 kMaxFramePixels = 4096ull * 4096;

    PreviewImageData() = default;
    virtual ~PreviewImageData() = default;
    PreviewImageData(const PreviewImageData&) = delete;
    PreviewImageData& operator=(const PreviewImageData&) = delete;

    // Subscribe with PreviewEvent.add(handler), from any thread.
    EventHandlerList<PreviewImageData*, const PreviewEventArgs&> PreviewEvent;

    // The last received frame's header size, bytes and display bitmaps. UI thread.
    static inline int32_t PreviewWidth = 0;
    static inline int32_t PreviewHeight = 0;
    static inline QByteArray PreviewData;
    static inline std::shared_ptr<platform::BitmapImage> PreviewImage;
    static inline std::shared_ptr<platform::BitmapImage> RotatedImage;

    // Received frames. SetPreviewData returns at the chain's first wait, always before the
    // frame's event, and reports nothing.
    void SetPreviewData(const QByteArray& data);
    void DataToImage(const QByteArray& bytes);
    void ResizeRotateImage();
    // Null on failure.
    static MemoryStream GetBitmapStream(const QByteArray& data);
    // A JPEG `height` wide and `width` high of the source scaled to `width` x `height`.
    static QCoro::Task<MemoryStream> Resize2_A(Stream sourceStream, quint32 width, quint32 height);
    static QCoro::Task<MemoryStream> Rotate(Stream randomAccessStream,
                                            platform::BitmapRotation rotation);

    // Camera frames: a JPEG of exactly width x height, or a null array when encoding failed.
    static QCoro::Task<QByteArray> ResizeImage(platform::SoftwareBitmap bitmap, quint32 width,
                                               quint32 height);
    static QCoro::Task<MemoryStream> Resize2(platform::SoftwareBitmap bitmap, quint32 width,
                                             quint32 height);

    // Conversions.
    static QCoro::Task<std::shared_ptr<platform::BitmapImage>> GetBitmapAsync(QByteArray data);
    static void GetBitmapFromBytes(const QByteArray& data);
    static QCoro::Task<QByteArray> BitmapToBytes(platform::SoftwareBitmap soft);
    static QCoro::Task<QByteArray> ResizeImage_A(platform::SoftwareBitmap bitmap, quint32 width,
                                                 quint32 height);
    static QCoro::Task<MemoryStream> Resize2_B(Stream sourceStream, quint32 width, quint32 height);

    // Geometry.
    static QCoro::Task<std::shared_ptr<platform::WriteableBitmap>>
    GetCroppedBitmapAsync(Stream originalImage, QPointF startPoint, QSizeF cropSize, double scale);
    static QCoro::Task<MemoryStream> Resize(Stream sourceStream, quint32 requestedMinSide);
    static QCoro::Task<platform::StorageFile>
    CreateThumbnaiImage(platform::StorageFile sourceFile, int32_t requestedMinSide,
                        platform::StorageFile resizedImageFile);

protected:
    virtual void OnPreviewEvent();

private:
    // Decodes `decoder`'s pixels (straight alpha, EXIF orientation applied) scaled to `width` x
    // `height` and encodes them, declared premultiplied at 96 dpi, as a JPEG through
    // `encoderTransform`: the rescaling steps that Resize2_A, Resize2_B and Resize share.
    static QCoro::Task<MemoryStream>
    encodeScaledJpeg(std::shared_ptr<platform::BitmapDecoder> decoder,
                     platform::BitmapPixelFormat format, quint32 width, quint32 height,
                     platform::BitmapPropertySet options,
                     platform::BitmapTransform encoderTransform);
    // An array of the stream's size, zero-filled, which one read from the stream's position
    // then fills: set as the result before the read, so a failed read leaves it zero.
    static QByteArray zeroFilledFor(const platform::IRandomAccessStream& stream);
    static QCoro::Task<> readOnceInto(platform::IRandomAccessStream& stream, QByteArray& result);
    // Stores `data` from byte 0 through a writer of its own, leaving the stream's position.
    static void storeAtStart(platform::IRandomAccessStream& stream, const QByteArray& data);

    static QCoro::Task<QByteArray> GetPixelData(std::shared_ptr<platform::BitmapDecoder> decoder,
                                                quint32 startPointX, quint32 startPointY,
                                                quint32 width, quint32 height, quint32 scaledWidth,
                                                quint32 scaledHeight);
    QCoro::Task<> resizeRotateChain(platform::LifetimeToken alive);

    static inline int chainsInFlight_ = 0;
    // While ResizeRotateImage starts a chain, which runs up to its first real wait in the call.
    static inline bool chainStarting_ = false;
    platform::LifetimeGuard guard_;
};

} // namespace pivora
