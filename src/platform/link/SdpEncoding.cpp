#include "platform/link/SdpEncoding.h"

#include <QBluetoothServiceInfo>
#include <QBluetoothUuid>
#include <QUrl>
#include <QtEndian>

namespace pivora::platform {

namespace {

// Type descriptor byte: type in the upper five bits, size index in the lower three.
constexpr quint8 descriptor(quint8 type, quint8 sizeIndex) {
    return quint8(type << 3 | sizeIndex);
}
constexpr quint8 kUnsigned = 1, kSigned = 2, kUuid = 3, kText = 4, kBool = 5, kSequence = 6,
                 kAlternative = 7, kUrl = 8;

template <typename T> void appendBig(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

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

template <typename T> QByteArray fixed(quint8 type, quint8 sizeIndex, T value) {
    QByteArray out(1, char(descriptor(type, sizeIndex)));
    appendBig(out, value);
    return out;
}

} // namespace

QByteArray encodeSdpElement(const QVariant& value) {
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
        return QByteArray(1, char(descriptor(kUuid, 4))) + raw;
    }
    const bool sequence = value.typeId() == qMetaTypeId<QBluetoothServiceInfo::Sequence>();
    const bool alternative = value.typeId() == qMetaTypeId<QBluetoothServiceInfo::Alternative>();
    if (sequence || alternative) {
        const QVariantList items =
            sequence ? QVariantList(value.value<QBluetoothServiceInfo::Sequence>())
                     : QVariantList(value.value<QBluetoothServiceInfo::Alternative>());
        QByteArray body;
        for (const QVariant& item : items)
            body += encodeSdpElement(item);
        return withLength(sequence ? kSequence : kAlternative, body);
    }
    return {};
}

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
