#include "platform/link/SdpEncoding.h"

#include <QBluetoothServiceInfo>
#include <QBluetoothUuid>
#include <gtest/gtest.h>

using namespace pivora::platform;

TEST(SdpEncoding, TextAttributesKeepTheTypeByteTheClientChecks) {
    const QByteArray name = encodeSdpElement(QStringLiteral("Bluetooth Chat Service"));
    ASSERT_EQ(name.size(), 24);
    EXPECT_EQ(quint8(name[0]), 0x25);
    EXPECT_EQ(quint8(name[1]), 22);
    EXPECT_EQ(name.mid(2), "Bluetooth Chat Service");
    EXPECT_EQ(decodeSdpElement(name), QVariant(QStringLiteral("Bluetooth Chat Service")));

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
        EXPECT_EQ(encodeSdpElement(row.value).toHex(), row.raw.toHex());
        EXPECT_EQ(decodeSdpElement(row.raw), row.value);
    }
    QBluetoothServiceInfo::Sequence seq;
    seq << QVariant::fromValue(quint8(7));
    EXPECT_EQ(encodeSdpElement(QVariant::fromValue(seq)).toHex(), "3502"
                                                                  "0807");
    EXPECT_FALSE(decodeSdpElement(QByteArray("\x25\x05"
                                             "ab",
                                             4))); // length past the end
    EXPECT_FALSE(decodeSdpElement(QByteArray()));
}
