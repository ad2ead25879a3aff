// Encoded bytes to display bitmaps, software bitmaps to JPEG bytes, rescaled JPEG streams.
#include "imaging/PreviewImageData.h"
#include "platform/Logging.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/runtime/DroppedFailure.h"
#include "platform/streams/StreamDataWriter.h"

namespace pivora {

using namespace platform;

// The bytes come by value, so the coroutine frame keeps its own copy while the caller moves on.
// They go into an in-memory stream that the image then decodes; a failed decode closes the stream
// before the exception leaves.
QCoro::Task<std::shared_ptr<BitmapImage>> PreviewImageData::GetBitmapAsync(QByteArray data) {
    auto image = std::make_shared<BitmapImage>();
    auto stream = InMemoryRandomAccessStream::create();
    {
        // On the stream itself: a failure closes the stream with the writer.
        StreamDataWriter writer{Stream(stream)};
        writer.WriteBytes(data);
        co_await writer.StoreAsync();
        co_await writer.FlushAsync();
        // Detached before the writer closes: the stream must stay open, since the decoder still
        // has to read it.
        writer.DetachStream();
        writer.Close();
    }
    // Writing left the position behind the last byte; decoding has to start at the first.
    stream->Seek(0);
    try {
        co_await image->SetSourceAsync(Stream(stream));
    } catch (...) {
        stream->Close();
        throw;
    }
    stream->Close();
    co_return image;
}

// Synchronous counterpart that refills the existing PreviewImage instead of making a new one.
// Without one it throws ImagingError, and the stream is closed on both ways out.
void PreviewImageData::GetBitmapFromBytes(const QByteArray& data) {
    auto stream = InMemoryRandomAccessStream::create();
    try {
        storeAtStart(*stream, data);
        if (!PreviewImage)
            throw ImagingError("PreviewImage does not exist yet");
        PreviewImage->SetSource(stream);
    } catch (...) {
        stream->Close();
        throw;
    }
    stream->Close();
}

QCoro::Task<QByteArray> PreviewImageData::BitmapToBytes(SoftwareBitmap soft) {
    auto stream = InMemoryRandomAccessStream::create();
    try {
        const auto encoder =
            co_await BitmapEncoder::CreateAsync(BitmapEncoder::JpegEncoderId, Stream(stream));
        encoder->SetSoftwareBitmap(soft);
        try {
            co_await encoder->FlushAsync();
        } catch (...) {
            logDroppedFailure(lcImaging, "bitmap", "not encoded");
            stream->Close();
            co_return QByteArray(""); // empty, not null
        }
        QByteArray result = zeroFilledFor(*stream);
        co_await readOnceInto(*stream, result);
        stream->Close();
        co_return result;
    } catch (...) {
        stream->Close();
        throw;
    }
}

QCoro::Task<QByteArray> PreviewImageData::ResizeImage_A(SoftwareBitmap bitmap, quint32 width,
                                                        quint32 height) {
    QByteArray result;
    try {
        const QByteArray jpeg = co_await BitmapToBytes(std::move(bitmap));
        const MemoryStream stream = GetBitmapStream(jpeg);
        const MemoryStream resized = co_await Resize2_A(stream, width, height);
        result = zeroFilledFor(*resized);
        co_await readOnceInto(*resized, result);
    } catch (...) {
        logDroppedFailure(lcImaging, "bitmap", "not rescaled");
    }
    co_return result;
}

QCoro::Task<PreviewImageData::MemoryStream>
PreviewImageData::Resize2_B(Stream sourceStream, quint32 width, quint32 height) {
    const auto decoder = co_await BitmapDecoder::CreateAsync(sourceStream);
    // Scaled to `height` x `width`, then turned: the JPEG is `width` wide and `height` high.
    BitmapTransform encoderTransform;
    encoderTransform.Rotation = BitmapRotation::Clockwise270Degrees;
    // The sides are swapped because scaling comes before the turn. For width 300 and height 400
    // the picture is scaled to 400 x 300, and the turn makes it 300 x 400.
    encoderTransform.ScaledWidth = height;
    encoderTransform.ScaledHeight = width;
    co_return co_await encodeScaledJpeg(decoder, BitmapPixelFormat::Rgba8, width, height, {},
                                        encoderTransform);
}

} // namespace pivora
