// Encoded bytes to display bitmaps, software bitmaps to JPEG bytes, rescaled JPEG streams.
#include "imaging/PreviewImageData.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/streams/StreamDataWriter.h"

#include <limits>
#include <span>

namespace pivora {

using namespace platform;

namespace {

// An array of the stream's size, which the one read then fills from the first byte.
QByteArray arrayForStream(const IRandomAccessStream& stream) {
    const quint64 size = stream.Size();
    if (size > quint64(std::numeric_limits<qint64>::max()) ||
        size > quint64(std::numeric_limits<quint32>::max()))
        throw ImagingError("encoded image too large");
    return QByteArray(qsizetype(size), '\0');
}

QCoro::Task<> readInto(IRandomAccessStream& stream, QByteArray& result) {
    co_await stream.ReadAsync(std::span<char>(result.data(), size_t(result.size())),
                              quint32(result.size()), InputStreamOptions::None);
}

} // namespace

QCoro::Task<std::shared_ptr<BitmapImage>> PreviewImageData::GetBitmapAsync(QByteArray data) {
    auto image = std::make_shared<BitmapImage>();
    auto stream = InMemoryRandomAccessStream::create();
    {
        // On the stream itself: a failure closes the stream with the writer.
        StreamDataWriter writer{Stream(stream)};
        writer.WriteBytes(data);
        co_await writer.StoreAsync();
        co_await writer.FlushAsync();
        writer.DetachStream();
        writer.Close();
    }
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

void PreviewImageData::GetBitmapFromBytes(const QByteArray& data) {
    auto stream = InMemoryRandomAccessStream::create();
    try {
        StreamDataWriter writer(stream->GetOutputStreamAt(0));
        writer.WriteBytes(data);
        writer.StoreAsync().GetResults();
        writer.Close();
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
        bool flushed = true;
        try {
            co_await encoder->FlushAsync();
        } catch (...) {
            flushed = false;
        }
        if (!flushed) {
            stream->Close();
            co_return QByteArray(""); // empty, not null
        }
        QByteArray result = arrayForStream(*stream);
        co_await readInto(*stream, result);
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
        result = arrayForStream(*resized);
        co_await readInto(*resized, result);
    } catch (...) {
    }
    co_return result;
}

QCoro::Task<PreviewImageData::MemoryStream>
PreviewImageData::Resize2_B(Stream sourceStream, quint32 width, quint32 height) {
    const auto decoder = co_await BitmapDecoder::CreateAsync(sourceStream);
    auto destinationStream = InMemoryRandomAccessStream::create();
    BitmapTransform transform;
    transform.ScaledWidth = width;
    transform.ScaledHeight = height;
    PixelDataProvider pixelData = co_await decoder->GetPixelDataAsync(
        BitmapPixelFormat::Rgba8, BitmapAlphaMode::Straight, transform,
        ExifOrientationMode::RespectExifOrientation, ColorManagementMode::DoNotColorManage);
    const auto encoder =
        co_await BitmapEncoder::CreateAsync(BitmapEncoder::JpegEncoderId, destinationStream);
    encoder->BitmapTransform().Rotation = BitmapRotation::Clockwise270Degrees;
    encoder->BitmapTransform().ScaledWidth = height;
    encoder->BitmapTransform().ScaledHeight = width;
    encoder->SetPixelData(BitmapPixelFormat::Rgba8, BitmapAlphaMode::Premultiplied, width, height,
                          96.0, 96.0, pixelData.DetachPixelData());
    co_await encoder->FlushAsync();
    co_return destinationStream;
}

} // namespace pivora
