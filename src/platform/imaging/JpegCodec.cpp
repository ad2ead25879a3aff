/*
 * Reads and writes JPEG streams through TurboJPEG, with the metadata TurboJPEG leaves aside
 * handled by hand. readHeader() comes first: it has TurboJPEG parse the sizes, then walks the
 * markers itself, and the Header it returns sizes the buffers of decode() and decodeI420(), so it
 * must belong to the same bytes. Both encode() overloads compress into a TurboJPEG buffer that
 * finish() copies, frees and patches. The decompressor and compressor handles are the state calls
 * on one thread share. A stream that cannot be decoded gives a null image, while bad sizes and
 * failed encodes throw ImagingError.
 */
#include "platform/imaging/JpegCodec.h"

#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/ImageOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <libyuv.h>
#include <memory>
#include <turbojpeg.h>
#include <vector>

namespace pivora::platform::jpeg {

namespace {

struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// One handle per thread. A call that fails can leave a handle half way through a stream (a
// header read cut short makes the next good header read "succeed" with a zero size), so every
// failure throws the handle away and the next call gets a new one.
struct ThreadCodec {
    // A plain function pointer is enough, because the lambdas that fill it capture nothing.
    Handle (*make)();
    Handle handle;
    tjhandle get() {
        if (!handle)
            handle = make();
        return handle.get();
    }
    // Handles got earlier from get() dangle after this, so callers ask get() again for each
    // TurboJPEG call instead of keeping one.
    void discard() { handle.reset(); }
};

ThreadCodec& decompressor() {
    // The handle starts null and is made by the first get(), so a thread that never decodes pays
    // nothing. It is destroyed when the thread ends, and the reference must stay on this thread.
    thread_local ThreadCodec codec{[] { return Handle(tjInitDecompress()); }, nullptr};
    return codec;
}

ThreadCodec& compressor() {
    thread_local ThreadCodec codec{[] { return Handle(tjInitCompress()); }, nullptr};
    return codec;
}

quint16 be16(const uchar* p) {
    return quint16((p[0] << 8) | p[1]);
}

quint16 tiff16(const uchar* p, bool little) {
    return little ? quint16(p[0] | (p[1] << 8)) : be16(p);
}

// The top byte is widened to unsigned before its shift, since shifting a byte of 0x80 or more by
// 24 would not fit a signed int.
quint32 tiff32(const uchar* p, bool little) {
    return little ? quint32(p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24))
                  : quint32((quint32(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

// The orientation tag of IFD0 in an EXIF block ("Exif\0\0" already skipped); 1 when absent.
int exifOrientation(const uchar* tiff, size_t size) {
    // The TIFF header takes 8 bytes. The check also keeps `size - 2` below from wrapping around.
    if (size < 8)
        return 1;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 1;
    if (tiff16(tiff + 2, little) != 42)
        return 1;
    const quint32 ifd = tiff32(tiff + 4, little);
    // The two bytes of the entry count must fit: an offset of exactly size - 2 still passes, with
    // no room left for entries.
    if (ifd > size - 2)
        return 1;
    const quint16 entries = tiff16(tiff + ifd, little);
    for (quint32 i = 0; i < entries; ++i) {
        // The entry count comes from the file, so each 12-byte entry is checked against the block
        // before it is read. With the IFD at 8, entries start at 10 and 22, and a block of 34
        // bytes holds just those two.
        const quint64 at = quint64(ifd) + 2 + quint64(i) * 12;
        if (at + 12 > size)
            break;
        const uchar* e = tiff + at;
        // Only a tag of type 3 (a 16-bit value) counts. Such a value sits in the first two bytes
        // of the 4-byte value field in either byte order, hence tiff16 at offset 8. The first
        // match decides, and a value outside 1..8 reads as 1.
        if (tiff16(e, little) == 0x0112 && tiff16(e + 2, little) == 3) {
            const int value = tiff16(e + 8, little);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

// Walks the markers before the image data for the EXIF orientation and the ICC profile.
void scanMarkers(const QByteArray& bytes, Header& header) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const size_t size = size_t(bytes.size());
    QList<QByteArray> iccChunks;
    // Skips the two-byte start marker, which looksLikeJpeg() has checked. Wherever the walk stops
    // early, what it found so far is used, because a damaged marker does not make the picture
    // undecodable.
    size_t pos = 2;
    bool haveExif = false;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            break;
        const uchar marker = data[pos + 1];
        // A marker may be preceded by extra 0xFF fill bytes; moving one byte on lets the last of
        // them act as the marker's prefix.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // Compressed data follows start of scan, and nothing follows end of image, so there are no
        // more segments to step over.
        if (marker == 0xDA || marker == 0xD9)
            break;
        // These markers stand alone, with no length field to read.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker. A length of 34 means 32 bytes of
        // content, with the next marker 36 bytes on.
        const size_t length = be16(data + pos + 2);
        if (length < 2 || pos + 2 + length > size)
            break;
        const uchar* segment = data + pos + 4;
        const size_t segmentSize = length - 2;
        // APP1 also carries other data such as XMP, so the signature decides, and only the first
        // EXIF block is used.
        if (marker == 0xE1 && !haveExif && segmentSize >= 6 &&
            std::memcmp(segment, "Exif\0\0", 6) == 0) {
            header.orientation = exifOrientation(segment + 6, segmentSize - 6);
            haveExif = true;
        } else if (marker == 0xE2 && segmentSize > 14 &&
                   std::memcmp(segment, "ICC_PROFILE\0", 12) == 0) {
            // A profile too big for one segment is split into chunks. The 14 bytes before the data
            // are the 12-byte signature, this chunk's number (from 1) and the chunk count.
            const int seq = segment[12];
            const int count = segment[13];
            if (seq >= 1 && seq <= count) {
                // Chunks are stored by number, so their order in the file does not matter, and the
                // one-byte count limits the list to 255 entries.
                if (iccChunks.size() < count)
                    iccChunks.resize(count);
                iccChunks[seq - 1] = QByteArray(reinterpret_cast<const char*>(segment + 14),
                                                qsizetype(segmentSize - 14));
            }
        }
        pos += 2 + length;
    }
    for (const QByteArray& chunk : iccChunks) {
        if (chunk.isEmpty())
            return; // an incomplete profile is no profile
        header.iccProfile += chunk;
    }
}

QByteArray exifOrientationSegment(int orientation) {
    // APP1 "Exif\0\0", big-endian TIFF, IFD0 with the one orientation entry.
    static const uchar tmpl[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00,
                                 0x00, 'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,
                                 0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00,
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    QByteArray segment(reinterpret_cast<const char*>(tmpl), sizeof(tmpl));
    // The low byte of the big-endian 16-bit value; orientations 1..8 fit in it.
    segment[29] = char(orientation);
    return segment;
}

} // namespace

bool looksLikeJpeg(const QByteArray& bytes) {
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 &&
           uchar(bytes[2]) == 0xFF;
}

std::optional<Header> readHeader(const QByteArray& bytes) {
    if (!looksLikeJpeg(bytes))
        return std::nullopt;
    Header header;
    int subsampling = 0;
    int colorspace = 0;
    ThreadCodec& codec = decompressor();
    if (tjDecompressHeader3(codec.get(), reinterpret_cast<const uchar*>(bytes.constData()),
                            static_cast<unsigned long>(bytes.size()), &header.width, &header.height,
                            &subsampling, &colorspace) != 0 ||
        header.width <= 0 || header.height <= 0) {
        // A zero size reported as success is treated like a failure, so the next call starts with
        // a new handle.
        codec.discard();
        return std::nullopt;
    }
    // CMYK needs a conversion TurboJPEG does not offer; the Qt reader does it.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK)
        return std::nullopt;
    header.subsampling = subsampling;
    // Comes last, so that streams turned down above are not walked.
    scanMarkers(bytes, header);
    return header;
}

QImage decode(const QByteArray& bytes, const Header& header, bool bgraOrder, QByteArray* backing) {
    // Throws before any allocation, as the sizes come from the stream.
    imageops::checkSize(quint64(header.width), quint64(header.height));
    QImage image =
        imageops::newImage(header.width, header.height,
                           bgraOrder ? QImage::Format_RGB32 : QImage::Format_RGBX8888, backing);
    if (image.isNull())
        return QImage();
    ThreadCodec& codec = decompressor();
    if (tjDecompress2(codec.get(), reinterpret_cast<const uchar*>(bytes.constData()),
                      static_cast<unsigned long>(bytes.size()), image.bits(), header.width,
                      int(image.bytesPerLine()), header.height, bgraOrder ? TJPF_BGRX : TJPF_RGBX,
                      0) != 0) {
        // A truncated stream still gives its decoded rows; treat only hard errors as failure.
        const bool fatal = tjGetErrorCode(codec.get()) == TJERR_FATAL;
        // The error code is read before this because it belongs to the handle. The handle goes
        // even when the image is kept.
        codec.discard();
        if (fatal)
            return QImage();
    }
    return image;
}

namespace {

// TurboJPEG's output as our bytes, with the density it does not write and the orientation tag.
QByteArray finish(uchar* out, unsigned long outSize, double dpiX, double dpiY, int orientation) {
    // Takes over `out`: the bytes are copied and TurboJPEG's buffer is freed here, so callers must
    // not touch it afterwards.
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(outSize));
    tjFree(out);

    // TurboJPEG writes a JFIF header with an aspect ratio only; put the density in.
    if (bytes.size() > 18 && uchar(bytes[2]) == 0xFF && uchar(bytes[3]) == 0xE0 &&
        std::memcmp(bytes.constData() + 6, "JFIF\0", 5) == 0) {
        // Rounds into the 16-bit field and never writes 0: 0.2 becomes 1, and 300 is stored as the
        // bytes 1 and 44.
        const auto density = [](double dpi) {
            return quint16(std::clamp<long>(std::lround(dpi), 1, 65535));
        };
        const quint16 x = density(dpiX);
        const quint16 y = density(dpiY);
        bytes[13] = 1; // dots per inch
        bytes[14] = char(x >> 8);
        bytes[15] = char(x & 0xFF);
        bytes[16] = char(y >> 8);
        bytes[17] = char(y & 0xFF);
    }
    // Orientation 1 is what readers assume without a tag, so it is not written, and neither are
    // values out of range.
    if (orientation >= 2 && orientation <= 8) {
        // After the JFIF segment, where readers look for it.
        const qsizetype at = uchar(bytes[3]) == 0xE0
                                 ? 4 + be16(reinterpret_cast<const uchar*>(bytes.constData() + 4))
                                 : 2;
        // A JFIF segment of length 16 ends at 4 + 16 = 20, so the tag goes in there; without one
        // it goes right after the start marker.
        bytes.insert(at, exifOrientationSegment(orientation));
    }
    return bytes;
}

[[noreturn]] void encodingFailed(ThreadCodec& codec, uchar* out) {
    tjFree(out);
    // Copied into a string while the handle still exists, since discard() destroys it.
    const std::string why = tjGetErrorStr2(codec.get());
    codec.discard();
    throw ImagingError("JPEG encoding failed: " + why);
}

} // namespace

QByteArray encode(const QImage& input, int quality, double dpiX, double dpiY, int orientation) {
    QImage image = input;
    int pixelFormat;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        pixelFormat = TJPF_BGRX; // alpha is dropped: JPEG has none
        break;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        pixelFormat = TJPF_RGBX;
        break;
    default:
        image = imageops::converted(image, QImage::Format_RGB32);
        pixelFormat = TJPF_BGRX;
        break;
    }
    // Also catches a conversion above that gave a null image.
    if (image.isNull() || image.width() > int(imageops::kMaxSide) ||
        image.height() > int(imageops::kMaxSide))
        throw ImagingError("image cannot be encoded as JPEG");
    uchar* out = nullptr;
    unsigned long outSize = 0;
    ThreadCodec& codec = compressor();
    if (tjCompress2(codec.get(), image.constBits(), image.width(), int(image.bytesPerLine()),
                    image.height(), pixelFormat, &out, &outSize, TJSAMP_420,
                    std::clamp(quality, 1, 100), 0) != 0)
        encodingFailed(codec, out);
    return finish(out, outSize, dpiX, dpiY, orientation);
}

QByteArray encode(const I420Image& input, int quality, double dpiX, double dpiY, int orientation) {
    if (input.isNull() || input.width() > int(imageops::kMaxSide) ||
        input.height() > int(imageops::kMaxSide))
        throw ImagingError("image cannot be encoded as JPEG");
    // Kept in a local because the plane pointers below point into it until compression ends.
    const I420Image image = input.fullRange();
    const uchar* planes[3] = {image.y(), image.u(), image.v()};
    int strides[3] = {image.width(), image.chromaWidth(), image.chromaWidth()};
    uchar* out = nullptr;
    unsigned long outSize = 0;
    ThreadCodec& codec = compressor();
    if (tjCompressFromYUVPlanes(codec.get(), planes, image.width(), strides, image.height(),
                                TJSAMP_420, &out, &outSize, std::clamp(quality, 1, 100), 0) != 0)
        encodingFailed(codec, out);
    return finish(out, outSize, dpiX, dpiY, orientation);
}

// `width` and `height` are measured along the stored axes, before the orientation is applied. For
// a 1920x1080 picture wanted at 480x270, 8 gives 240x135, which is too small, and 4 gives exactly
// 480x270. At 500x280 the answer is 2.
int reductionFor(const Header& header, int width, int height) {
    // TurboJPEG's faster reduced sizes; its others (3/8, 5/8, ...) cost as much as the full one.
    for (int reduction : {8, 4, 2}) {
        if ((header.width + reduction - 1) / reduction >= width &&
            (header.height + reduction - 1) / reduction >= height)
            return reduction;
    }
    return 1;
}

I420Image decodeI420(const QByteArray& bytes, const Header& header, int reduction) {
    if (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8)
        throw ImagingError("no such JPEG reduction");
    // Rounds up as reductionFor() does, so the planes have the size it promised: 1001 at reduction
    // 8 gives 126.
    const int w = (header.width + reduction - 1) / reduction;
    const int h = (header.height + reduction - 1) / reduction;
    const int sub = header.subsampling;
    if (sub != TJSAMP_420 && sub != TJSAMP_422 && sub != TJSAMP_444 && sub != TJSAMP_GRAY)
        return I420Image();
    // The limits apply to the reduced size, the one allocated. A negative side becomes 0, which is
    // refused.
    imageops::checkSize(quint64(std::max(w, 0)), quint64(std::max(h, 0)));
    I420Image image(w, h, I420Image::Range::Full);
    // 4:2:0 lands in the image's own planes; the other layouts in planes of their own sizes.
    std::vector<uchar> scratch;
    uchar* planes[3] = {image.y(), image.u(), image.v()};
    int strides[3] = {w, image.chromaWidth(), image.chromaWidth()};
    if (sub == TJSAMP_422 || sub == TJSAMP_444) {
        // The layout sets the chroma size: for a 5x4 image 4:2:2 has planes of 3x4 and 4:4:4 of
        // 5x4. Both share one buffer, V right behind U.
        const int cw = tjPlaneWidth(1, w, sub);
        const int ch = tjPlaneHeight(1, h, sub);
        scratch.resize(2 * size_t(cw) * size_t(ch));
        planes[1] = scratch.data();
        planes[2] = scratch.data() + size_t(cw) * size_t(ch);
        strides[1] = strides[2] = cw;
    }
    ThreadCodec& codec = decompressor();
    // TurboJPEG picks its scale from the `w` and `h` passed here; the reduction itself is not
    // handed over.
    if (tjDecompressToYUVPlanes(codec.get(), reinterpret_cast<const uchar*>(bytes.constData()),
                                static_cast<unsigned long>(bytes.size()), planes, w, strides, h,
                                0) != 0) {
        // A truncated stream still gives its decoded rows; treat only hard errors as failure.
        const bool fatal = tjGetErrorCode(codec.get()) == TJERR_FATAL;
        codec.discard();
        if (fatal)
            return I420Image();
    }
    if (sub == TJSAMP_GRAY) {
        // A grey JPEG has no chroma to decode, so both planes are set to 128, which means no
        // colour.
        std::memset(image.u(), 128, size_t(image.chromaWidth()) * size_t(image.chromaHeight()));
        std::memset(image.v(), 128, size_t(image.chromaWidth()) * size_t(image.chromaHeight()));
    } else if (sub != TJSAMP_420) {
        const auto convert = sub == TJSAMP_422 ? libyuv::I422ToI420 : libyuv::I444ToI420;
        // Without a luma target only the chroma is converted: the luma is in place already.
        if (convert(image.y(), w, planes[1], strides[1], planes[2], strides[2], nullptr, w,
                    image.u(), image.chromaWidth(), image.v(), image.chromaWidth(), w, h) != 0)
            return I420Image();
    }
    return image;
}

} // namespace pivora::platform::jpeg
