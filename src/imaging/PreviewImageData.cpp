// Received frames and camera frames.
#include "imaging/PreviewImageData.h"

#include "platform/FrameTrace.h"
#include "platform/Logging.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/runtime/DroppedFailure.h"
#include "platform/streams/StreamDataWriter.h"
#include "protocol/AppShared.h"

#include <limits>
#include <qcorotimer.h>
#include <span>

namespace pivora {

using namespace platform;

namespace {

// Encoder options for both directions: Resize2_A for received frames and Resize2 for camera
// frames. The quality runs from 0 to 1, so 0.35 trades detail for smaller JPEGs and less work per
// frame.
BitmapPropertySet previewQuality() {
    BitmapPropertySet options;
    options.insert(QStringLiteral("ImageQuality"), BitmapTypedValue(0.35, PropertyType::Single));
    return options;
}

} // namespace

void PreviewImageData::SetPreviewData(const QByteArray& data) {
    // A real copy: a raw-data array from the caller must not be kept.
    PreviewData = QByteArray(data.constData(), data.size());
    // The argument is not what gets decoded: the chain reads PreviewData, so the assignment above
    // has to come first. PreviewWidth and PreviewHeight must also be set before this call, because
    // the chain reads them before it returns here.
    DataToImage(data);
}

void PreviewImageData::DataToImage(const QByteArray&) {
    try {
        if (!PreviewImage)
            PreviewImage = std::make_shared<BitmapImage>();
        if (!RotatedImage)
            RotatedImage = std::make_shared<BitmapImage>();
        ResizeRotateImage();
    } catch (...) {
        logDroppedFailure(lcImaging, "frame", "not started");
    }
}

void PreviewImageData::ResizeRotateImage() {
    // Frames arriving faster than they are shown would otherwise pile up chains, and with them
    // decoded frames, without limit.
    if (chainsInFlight_ >= kMaxChainsInFlight) {
        qCDebug(lcImaging) << "received frame dropped:" << chainsInFlight_ << "still in work";
        return;
    }
    chainStarting_ = true;
    fireAndForget(resizeRotateChain(guard_.token()));
    chainStarting_ = false;
}

QCoro::Task<> PreviewImageData::resizeRotateChain(LifetimeToken alive) {
    ++chainsInFlight_;
    struct Slot {
        ~Slot() { --chainsInFlight_; }
    } slot;
    try {
        // Read before the first wait: a later frame replaces all three.
        const MemoryStream stream = GetBitmapStream(PreviewData);
        const bool rotate = AppShared::PreviewRotate;
        // A negative size is a huge one here, so it is dropped with the oversized ones.
        const auto width = quint32(PreviewWidth);
        const auto height = quint32(PreviewHeight);
        if (quint64(width) * height > kMaxFramePixels) {
            qCDebug(lcImaging) << "received frame dropped: its header's size" << PreviewWidth << "x"
                               << PreviewHeight << "passes the frame area bound";
            co_return;
        }
        const std::shared_ptr<BitmapImage> target = RotatedImage;
        const QByteArray traced = FrameTrace::enabled() ? PreviewData : QByteArray();

        MemoryStream r;
        if (rotate) {
            r = co_await Resize2_A(stream, width, height);
            r = co_await Rotate(r, BitmapRotation::Clockwise270Degrees);
        } else {
            r = co_await Resize2_A(stream, height, width);
        }
        // Small frames are made on this thread, and the pool can finish each step before the
        // chain waits for it; then the chain has run to here inside SetPreviewData. The frame
        // waits for the caller to return before it is loaded, so that its load and its event
        // stay together and a later chain cannot load between them.
        if (chainStarting_)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // The bitmap takes the result when this wait ends.
        co_await target->SetSourceAsync(Stream(r));
        if (!alive)
            co_return;
        if (!traced.isNull())
            FrameTrace::shown(traced, FrameTrace::now());
        OnPreviewEvent();
    } catch (...) {
        // The user sees nothing: the last image stays.
        logDroppedFailure(lcImaging, "received frame", "dropped");
    }
}

PreviewImageData::MemoryStream PreviewImageData::GetBitmapStream(const QByteArray& data) {
    if (data.isNull())
        return nullptr;
    try {
        auto stream = InMemoryRandomAccessStream::create();
        storeAtStart(*stream, data);
        return stream;
    } catch (...) {
        logDroppedFailure(lcImaging, "frame bytes", "not stored");
        return nullptr;
    }
}

void PreviewImageData::storeAtStart(IRandomAccessStream& stream, const QByteArray& data) {
    StreamDataWriter writer(stream.GetOutputStreamAt(0));
    writer.WriteBytes(data);
    // In memory the store has completed by now; its result is taken without a wait.
    writer.StoreAsync().GetResults();
}

QCoro::Task<PreviewImageData::MemoryStream>
PreviewImageData::Resize2_A(Stream sourceStream, quint32 width, quint32 height) {
    const auto decoder = co_await BitmapDecoder::CreateAsync(sourceStream);
    // Crossed: the JPEG is `height` wide and `width` high.
    BitmapTransform encoderTransform;
    encoderTransform.ScaledWidth = height;
    encoderTransform.ScaledHeight = width;
    // Two scalings take place: the decoder delivers `width` x `height` pixels, then the encoder
    // stretches them to the crossed size. Nothing is turned here; that is left to Rotate.
    co_return co_await encodeScaledJpeg(decoder, BitmapPixelFormat::Rgba8, width, height,
                                        previewQuality(), encoderTransform);
}

QCoro::Task<PreviewImageData::MemoryStream>
PreviewImageData::encodeScaledJpeg(std::shared_ptr<BitmapDecoder> decoder, BitmapPixelFormat format,
                                   quint32 width, quint32 height, BitmapPropertySet options,
                                   BitmapTransform encoderTransform) {
    auto destinationStream = InMemoryRandomAccessStream::create();
    BitmapTransform transform;
    transform.ScaledWidth = width;
    transform.ScaledHeight = height;
    PixelDataProvider pixelData = co_await decoder->GetPixelDataAsync(
        format, BitmapAlphaMode::Straight, transform, ExifOrientationMode::RespectExifOrientation,
        ColorManagementMode::DoNotColorManage);
    const auto encoder = co_await BitmapEncoder::CreateAsync(BitmapEncoder::JpegEncoderId,
                                                             destinationStream, options);
    encoder->BitmapTransform() = encoderTransform;
    // The provider itself rather than its detached bytes: a JPEG's planes go to the encoder
    // without a pass through RGB and back.
    encoder->SetPixelData(format, BitmapAlphaMode::Premultiplied, width, height, 96.0, 96.0,
                          std::move(pixelData));
    co_await encoder->FlushAsync();
    co_return destinationStream;
}

QCoro::Task<PreviewImageData::MemoryStream> PreviewImageData::Rotate(Stream randomAccessStream,
                                                                     BitmapRotation rotation) {
    const auto decoder = co_await BitmapDecoder::CreateAsync(randomAccessStream);
    auto rotatedStream = InMemoryRandomAccessStream::create();
    // A transcoding encoder takes its picture from the decoder, so no pixel buffer passes through
    // this method and only the transform has to be set.
    const auto encoder = co_await BitmapEncoder::CreateForTranscodingAsync(rotatedStream, decoder);
    encoder->BitmapTransform().Rotation = rotation;
    encoder->BitmapTransform().InterpolationMode = BitmapInterpolationMode::Fant;
    co_await encoder->FlushAsync();
    co_return rotatedStream;
}

void PreviewImageData::OnPreviewEvent() {
    // Skips building the arguments when nobody listens. Otherwise the handlers run one after
    // another before this returns.
    if (PreviewEvent.empty())
        return;
    PreviewEvent.invoke(this, PreviewEventArgs(RotatedImage));
}

QCoro::Task<QByteArray> PreviewImageData::ResizeImage(SoftwareBitmap bitmap, quint32 width,
                                                      quint32 height) {
    QByteArray result;
    try {
        const MemoryStream stream = co_await Resize2(std::move(bitmap), width, height);
        result = zeroFilledFor(*stream);
        co_await readOnceInto(*stream, result);
    } catch (...) {
        logDroppedFailure(lcImaging, "camera frame", "not encoded");
    }
    co_return result;
}

QByteArray PreviewImageData::zeroFilledFor(const IRandomAccessStream& stream) {
    const quint64 size = stream.Size();
    // QByteArray sizes are signed, so a larger value would turn negative in the cast below.
    if (size > quint64(std::numeric_limits<qint64>::max()))
        throw ImagingError("encoded image too large");
    return QByteArray(qsizetype(size), '\0');
}

QCoro::Task<> PreviewImageData::readOnceInto(IRandomAccessStream& stream, QByteArray& result) {
    // Encoders leave the position at 0, so the one read gets the image from its first byte.
    co_await stream.ReadAsync(std::span<char>(result.data(), size_t(result.size())),
                              quint32(stream.Size()), InputStreamOptions::None);
}

QCoro::Task<PreviewImageData::MemoryStream>
PreviewImageData::Resize2(SoftwareBitmap bitmap, quint32 width, quint32 height) {
    auto destinationStream = InMemoryRandomAccessStream::create();
    const auto encoder = co_await BitmapEncoder::CreateAsync(BitmapEncoder::JpegEncoderId,
                                                             destinationStream, previewQuality());
    encoder->SetSoftwareBitmap(bitmap);
    // The bitmap is stretched to exactly this size whatever its own proportions, so a caller that
    // wants no distortion must pass a size of the same shape.
    encoder->BitmapTransform().ScaledWidth = width;
    encoder->BitmapTransform().ScaledHeight = height;
    encoder->BitmapTransform().InterpolationMode = BitmapInterpolationMode::Fant;
    // An embedded thumbnail would only add bytes to each frame.
    encoder->IsThumbnailGenerated = false;
    co_await encoder->FlushAsync();
    co_return destinationStream;
}

} // namespace pivora
