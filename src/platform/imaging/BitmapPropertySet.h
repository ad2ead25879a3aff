// Encoder options by name, such as "ImageQuality". A plain value.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

namespace pivora::platform {

// The declared type of an option's value. Nothing here compares it with what the QVariant holds,
// and BitmapEncoder reads only Value.
enum class PropertyType {
    Empty = 0,
    UInt8 = 1,
    Int16 = 2,
    UInt16 = 3,
    Int32 = 4,
    UInt32 = 5,
    Int64 = 6,
    UInt64 = 7,
    Single = 8,
    Double = 9,
    Char16 = 10,
    Boolean = 11,
    String = 12,
};

// Default construction gives an invalid QVariant tagged Empty, so "no value" is expressed in both
// members.
struct BitmapTypedValue {
    BitmapTypedValue() = default;
    BitmapTypedValue(QVariant value, PropertyType type) : Value(std::move(value)), Type(type) {}
    QVariant Value;
    PropertyType Type = PropertyType::Empty;
};

using BitmapPropertySet = QMap<QString, BitmapTypedValue>;

} // namespace pivora::platform
