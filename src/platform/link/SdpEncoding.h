// Raw SDP data elements for QtBluetooth's attribute values: QtBluetooth hands attributes over
// as typed values, the link works with the raw bytes and their type descriptor. Pure functions.
#pragma once

#include <QByteArray>
#include <QVariant>
#include <optional>

namespace pivora::platform {

// The data element for a value as QtBluetooth reports it; empty for a type SDP cannot carry.
QByteArray encodeSdpElement(const QVariant& value);
// The typed value for a raw data element; empty when the bytes are malformed or unsupported.
std::optional<QVariant> decodeSdpElement(const QByteArray& raw);

} // namespace pivora::platform
