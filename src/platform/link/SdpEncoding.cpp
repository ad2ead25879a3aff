/*
 * Converts between typed QVariant values, raw SDP data elements and BlueZ's XML. An element starts
 * with a descriptor byte, followed by a fixed-size value or by a big-endian length and that many
 * bytes. Encoding picks the descriptor from the value's exact type and recurses into sequences;
 * the XML writer walks the same layout back, checking each length before it slices. Decoding to a
 * QVariant covers fewer types than encoding and does not open sequences.
 */
#include "platform/link/SdpEncoding.h"

#include <QBluetoothServiceInfo>
#include <QBluetoothUuid>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

namespace pivora::platform {

namespace {

// Type descriptor byte: type in the upper five bits, size index in the lower three.
constexpr quint8 descriptor(quint8 type, quint8 sizeIndex) {
    // For example, a 16-bit unsigned integer is 1 << 3 | 1 = 0x09, and a sequence with a one-byte
    // length is 6 << 3 | 5 = 0x35.
    return quint8(type << 3 | sizeIndex);
}
constexpr quint8 kUnsigned = 1, kSigned = 2, kUuid = 3, kText = 4, kBool = 5, kSequence = 6,
                 kAlternative = 7, kUrl = 8;

template <typename T> void appendBig(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// Takes the narrowest length field that fits: a 255-byte text starts 0x25 0xFF, a 300-byte one
// 0x26 0x01 0x2C.
QByteArray withLength(quint8 type, const QByteArray& body) {
    QByteArray out;
    if (body.size() < 0x100) {
        out.append(char(descriptor(type, 5)));
        out.append(char(body.size()));
    } else if (body.size() < 0x10000) {
        out.append(char(descriptor(type, 6)));
        appendBig(out, quint16(body.size()));
    } else {
        out.append(char(descriptor(type, 7)));
        appendBig(out, quint32(body.size()));
    }
    return out + body;
}

// The size index must agree with T, since readers derive the value's size as 1 << sizeIndex: index
// 1 for two bytes, 2 for four, 3 for eight.
template <typename T> QByteArray fixed(quint8 type, quint8 sizeIndex, T value) {
    QByteArray out(1, char(descriptor(type, sizeIndex)));
    appendBig(out, value);
    return out;
}

// One element starting at `at`, written as XML; `at` then points past it.
std::optional<QString> elementXml(const QByteArray& raw, qsizetype& at, int depth) {
    // Covers empty input too. The outermost element has depth 0, so the limit bounds the recursion
    // however deeply the bytes nest.
    if (at >= raw.size() || depth > 32)
        return std::nullopt;
    const quint8 head = quint8(raw[at]);
    const quint8 type = head >> 3, sizeIndex = head & 7;
    qsizetype length = 0, offset = at + 1;
    // Nil has no value bytes, while size index 0 means one byte for the other types, so it needs
    // its own case.
    if (type == 0) {
        length = 0;
    } else if (sizeIndex <= 4) {
        // Size indexes 0 to 4 give 1, 2, 4, 8 and 16 bytes.
        length = qsizetype(1) << sizeIndex;
    } else {
        // Size indexes 5, 6 and 7 announce a length field of 1, 2 or 4 bytes, which must be
        // present before it is read.
        const int lengthBytes = 1 << (sizeIndex - 5);
        if (raw.size() < offset + lengthBytes)
            return std::nullopt;
        // Big-endian, so 0x01 0x2C gives 1 << 8 | 0x2C = 300.
        for (int i = 0; i < lengthBytes; ++i)
            length = length << 8 | quint8(raw[offset + i]);
        offset += lengthBytes;
    }
    // Comparing with the bytes that remain, instead of adding length to offset, cannot overflow on
    // a huge announced length.
    if (length < 0 || raw.size() - offset < length)
        return std::nullopt;
    const QByteArray body = raw.mid(offset, length);
    at = offset + length;
    const QString hex = QString::fromLatin1(body.toHex());
    // Text, URLs and containers must carry a length field, numbers and UUIDs must not; the cases
    // below reject the wrong form.
    const bool counted = sizeIndex >= 5;
    static const char* const widths[] = {"8", "16", "32", "64", "128"};
    switch (type) {
    case 0:
        return sizeIndex == 0 ? std::optional(QStringLiteral("<nil/>")) : std::nullopt;
    case kUnsigned:
    case kSigned: {
        if (counted)
            return std::nullopt;
        const QString name =
            QLatin1String(type == kUnsigned ? "uint" : "int") + QLatin1String(widths[sizeIndex]);
        // 128-bit values are read as bare hex digits, the others as C numbers.
        const QString value = sizeIndex == 4 ? hex : QStringLiteral("0x") + hex;
        // Signed values keep their two's complement bytes, so a one-byte -1 becomes an int8 with
        // value 0xff.
        return QStringLiteral("<%1 value=\"%2\"/>").arg(name, value);
    }
    case kUuid:
        // Short UUIDs of two or four bytes are written as hex numbers, the full 16 bytes in
        // hyphenated form.
        if (sizeIndex == 1 || sizeIndex == 2)
            return QStringLiteral("<uuid value=\"0x%1\"/>").arg(hex);
        if (sizeIndex == 4)
            return QStringLiteral("<uuid value=\"%1\"/>")
                .arg(QUuid::fromRfc4122(body).toString(QUuid::WithoutBraces));
        return std::nullopt;
    case kText:
        if (!counted)
            return std::nullopt;
        return QStringLiteral("<text encoding=\"hex\" value=\"%1\"/>").arg(hex);
    case kBool:
        if (sizeIndex != 0)
            return std::nullopt;
        return QStringLiteral("<boolean value=\"%1\"/>")
            .arg(QLatin1String(body[0] ? "true" : "false"));
    case kSequence:
    case kAlternative: {
        if (!counted)
            return std::nullopt;
        const QString name = QLatin1String(type == kSequence ? "sequence" : "alternate");
        QString out = QLatin1Char('<') + name + QLatin1Char('>');
        // Children are parsed from the container's own slice, so none can reach past its end. Each
        // success moves inner by at least the descriptor byte, so the loop ends. One bad child
        // rejects the whole container. For example, 35 03 19 11 01 becomes a sequence holding the
        // UUID 0x1101.
        for (qsizetype inner = 0; inner < body.size();) {
            const auto item = elementXml(body, inner, depth + 1);
            if (!item)
                return std::nullopt;
            out += *item;
        }
        return out + QStringLiteral("</") + name + QLatin1Char('>');
    }
    case kUrl:
        if (!counted)
            return std::nullopt;
        // A URL goes in as text, not hex, so characters such as & and quotes must be escaped to
        // keep the attribute well formed.
        return QStringLiteral("<url value=\"%1\"/>").arg(QString::fromLatin1(body).toHtmlEscaped());
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> sdpElementXml(const QByteArray& raw) {
    qsizetype at = 0;
    auto xml = elementXml(raw, at, 0);
    // Bytes left over after the first element make the whole input invalid.
    if (!xml || at != raw.size())
        return std::nullopt;
    return xml;
}

QByteArray encodeSdpElement(const QVariant& value) {
    // The variant's type sets the width, not the size of the number: a quint32 of 5 is encoded as
    // 0A 00 00 00 05.
    switch (value.typeId()) {
    case QMetaType::UChar:
        return QByteArray(1, char(descriptor(kUnsigned, 0))) + char(value.value<quint8>());
    case QMetaType::UShort:
        return fixed(kUnsigned, 1, value.value<quint16>());
    case QMetaType::UInt:
        return fixed(kUnsigned, 2, value.value<quint32>());
    case QMetaType::ULongLong:
        return fixed(kUnsigned, 3, value.value<quint64>());
    case QMetaType::SChar:
    case QMetaType::Char:
        return QByteArray(1, char(descriptor(kSigned, 0))) + char(value.value<qint8>());
    case QMetaType::Short:
        return fixed(kSigned, 1, value.value<qint16>());
    case QMetaType::Int:
        return fixed(kSigned, 2, value.value<qint32>());
    case QMetaType::LongLong:
        return fixed(kSigned, 3, value.value<qint64>());
    case QMetaType::Bool:
        return QByteArray(1, char(descriptor(kBool, 0))) + char(value.toBool() ? 1 : 0);
    case QMetaType::QString:
        // The length counts UTF-8 bytes, not characters, so the conversion has to come before the
        // length is taken.
        return withLength(kText, value.toString().toUtf8());
    case QMetaType::QByteArray:
        return withLength(kText, value.toByteArray());
    case QMetaType::QUrl:
        return withLength(kUrl, value.toUrl().toEncoded());
    default:
        break;
    }
    if (value.canConvert<QBluetoothUuid>() && value.typeId() == qMetaTypeId<QBluetoothUuid>()) {
        const QByteArray raw = value.value<QBluetoothUuid>().toRfc4122();
        // Written with all 16 bytes, even for a UUID that has a short form, so the element is 17
        // bytes long.
        return QByteArray(1, char(descriptor(kUuid, 4))) + raw;
    }
    const bool sequence = value.typeId() == qMetaTypeId<QBluetoothServiceInfo::Sequence>();
    const bool alternative = value.typeId() == qMetaTypeId<QBluetoothServiceInfo::Alternative>();
    if (sequence || alternative) {
        const QVariantList items =
            sequence ? QVariantList(value.value<QBluetoothServiceInfo::Sequence>())
                     : QVariantList(value.value<QBluetoothServiceInfo::Alternative>());
        QByteArray body;
        // An item of an unsupported type encodes to no bytes and so adds nothing to the body. An
        // empty list still gives a two-byte element, distinct from the empty result for an
        // unsupported value.
        for (const QVariant& item : items)
            body += encodeSdpElement(item);
        return withLength(sequence ? kSequence : kAlternative, body);
    }
    return {};
}

// Reads the first element and ignores bytes after it. Text comes back as a QString even if it was
// encoded from a QByteArray. Signed numbers, 64-bit unsigned numbers, UUIDs and containers give
// nullopt.
std::optional<QVariant> decodeSdpElement(const QByteArray& raw) {
    if (raw.isEmpty())
        return std::nullopt;
    const quint8 head = quint8(raw[0]);
    const quint8 type = head >> 3, sizeIndex = head & 7;
    qsizetype offset = 1, length = 0;
    if (sizeIndex <= 4) {
        length = qsizetype(1) << sizeIndex;
    } else {
        const int lengthBytes = 1 << (sizeIndex - 5);
        if (raw.size() < 1 + lengthBytes)
            return std::nullopt;
        for (int i = 0; i < lengthBytes; ++i)
            length = length << 8 | quint8(raw[1 + i]);
        offset += lengthBytes;
    }
    if (raw.size() < offset + length)
        return std::nullopt;
    const QByteArray body = raw.mid(offset, length);
    switch (type) {
    case kText:
        return QVariant(QString::fromUtf8(body));
    case kUrl:
        return QVariant(QUrl::fromEncoded(body));
    case kUnsigned:
        if (length == 1)
            return QVariant::fromValue(quint8(body[0]));
        if (length == 2)
            return QVariant::fromValue(qFromBigEndian<quint16>(body.constData()));
        if (length == 4)
            return QVariant::fromValue(qFromBigEndian<quint32>(body.constData()));
        break;
    case kBool:
        if (length == 1)
            return QVariant(body[0] != 0);
        break;
    default:
        break;
    }
    return std::nullopt;
}

} // namespace pivora::platform
