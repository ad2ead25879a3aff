// Raw SDP data elements for QtBluetooth's attribute values and for BlueZ's XML service records:
// QtBluetooth hands attributes over as typed values, BlueZ takes records as XML, and the link
// works with the raw bytes and their type descriptor. Pure functions.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace pivora::platform {

// The data element for a value as QtBluetooth reports it; empty for a type SDP cannot carry.
QByteArray encodeSdpElement(const QVariant& value);
// The typed value for a raw data element; empty when the bytes are malformed or unsupported.
std::optional<QVariant> decodeSdpElement(const QByteArray& raw);
// BlueZ's XML form of one raw data element, text as its exact bytes in hex; empty when the
// bytes are malformed or are not exactly one element.
std::optional<QString> sdpElementXml(const QByteArray& raw);

} // namespace pivora::platform
