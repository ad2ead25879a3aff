/*
 * Pins the byte layout of SDP data elements in both directions and their translation to BlueZ's
 * XML. The first two tests compare encoded bytes with literals and decode them again, while the
 * last feeds raw bytes straight to the XML conversion. Malformed input has to give an empty result
 * from both the decoder and the converter.
 */
#include "platform/link/SdpEncoding.h"

#include <QBluetoothServiceInfo>
#include <QBluetoothUuid>
#include <gtest/gtest.h>

using namespace pivora::platform;

TEST(SdpEncoding, TextAttributesKeepTheTypeByteTheClientChecks) {
    const QByteArray name = encodeSdpElement(QStringLiteral("Bluetooth Chat Service"));
    // One type byte, one length byte and 22 characters make 24.
    ASSERT_EQ(name.size(), 24);
    // The upper five bits of the type byte hold the type, 4 for text, and the lower three say how
    // the size is given: 5 means one length byte follows, 6 means two.
    EXPECT_EQ(quint8(name[0]), 0x25);
    EXPECT_EQ(quint8(name[1]), 22);
    EXPECT_EQ(name.mid(2), "Bluetooth Chat Service");
    EXPECT_EQ(decodeSdpElement(name), QVariant(QStringLiteral("Bluetooth Chat Service")));

    // 300 does not fit in one length byte, so the two-byte form is used, high byte first: 0x012c.
    const QByteArray longText = encodeSdpElement(QString(300, u'a'));
    EXPECT_EQ(quint8(longText[0]), 0x26);
    EXPECT_EQ(longText.mid(1, 2), QByteArray("\x01\x2c", 2));
}

TEST(SdpEncoding, OtherTypesAreNotTextStrings) {
    struct Row {
        QVariant value;
        QByteArray raw;
    };
    const Row rows[] = {
        {QVariant::fromValue(quint8(1)), QByteArray("\x08\x01", 2)},
        {QVariant::fromValue(quint16(0x1234)), QByteArray("\x09\x12\x34", 3)},
        {QVariant::fromValue(quint32(3)), QByteArray("\x0a\x00\x00\x00\x03", 5)},
        {QVariant(true), QByteArray("\x28\x01", 2)},
    };
    for (const Row& row : rows) {
        // Comparing hex text makes a failure readable, since the raw bytes are mostly unprintable.
        EXPECT_EQ(encodeSdpElement(row.value).toHex(), row.raw.toHex());
        EXPECT_EQ(decodeSdpElement(row.raw), row.value);
    }
    QBluetoothServiceInfo::Sequence seq;
    seq << QVariant::fromValue(quint8(7));
    // 0x35 opens a sequence with a one-byte length. The 2 counts the bytes of its content, 08 07,
    // not its items.
    EXPECT_EQ(encodeSdpElement(QVariant::fromValue(seq)).toHex(), "3502"
                                                                  "0807");
    EXPECT_FALSE(decodeSdpElement(QByteArray("\x25\x05"
                                             "ab",
                                             4))); // length past the end
    EXPECT_FALSE(decodeSdpElement(QByteArray()));
}

// BlueZ takes records as XML: each raw element becomes its XML form, text as its exact bytes.
TEST(SdpEncoding, RawElementsBecomeBlueZRecordXml) {
    struct Row {
        QByteArray raw;
        const char* xml; // nullptr: refused
    };
    // Numbers keep their full width as hex, so an int16 shows its bit pattern, fffe, rather than
    // -2. In the nested row the outer length 5 covers the two-byte uint8 and the three-byte inner
    // sequence, whose only item is nil.
    const Row rows[] = {
        {QByteArray("\x25\x03"
                    "a<\xff",
                    5),
         "<text encoding=\"hex\" value=\"613cff\"/>"},
        {QByteArray("\x08\x07", 2), "<uint8 value=\"0x07\"/>"},
        {QByteArray("\x0a\x00\x01\x00\x02", 5), "<uint32 value=\"0x00010002\"/>"},
        {QByteArray("\x11\xff\xfe", 3), "<int16 value=\"0xfffe\"/>"},
        {QByteArray("\x19\x11\x01", 3), "<uuid value=\"0x1101\"/>"},
        {QByteArray::fromHex("1c70abd09f28ef478ea52bbe0bfe2cf82b"),
         "<uuid value=\"70abd09f-28ef-478e-a52b-be0bfe2cf82b\"/>"},
        {QByteArray("\x28\x00", 2), "<boolean value=\"false\"/>"},
        {QByteArray("\x35\x05\x08\x01\x35\x01\x00", 7),
         "<sequence><uint8 value=\"0x01\"/><sequence><nil/></sequence></sequence>"},
        {QByteArray("\x45\x03"
                    "a&b",
                    5),
         "<url value=\"a&amp;b\"/>"},
        {QByteArray("\x25\x09"
                    "ab",
                    4),
         nullptr},                                    // shorter than its length
        {QByteArray("\x35\x03\x08\x01", 4), nullptr}, // an item cut inside the sequence
        {QByteArray("\x08\x01\x08", 3), nullptr},     // more than one element
        {QByteArray("\x25", 1), nullptr},
        {QByteArray(), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw.toHex().toStdString());
        const auto xml = sdpElementXml(row.raw);
        if (!row.xml) {
            // The streamed text is evaluated only when the check fails, which is when xml holds a
            // value.
            EXPECT_FALSE(xml) << xml->toStdString();
            continue;
        }
        ASSERT_TRUE(xml);
        EXPECT_EQ(xml->toStdString(), row.xml);
    }
}
