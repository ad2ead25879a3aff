// Errors of the link facility. Thrown by the platform calls and caught by the link classes'
// catch-alls; RadioOffError is the one failure that callers tell apart.
#pragma once

#include <QString>
#include <stdexcept>

namespace pivora::platform {

class LinkError : public std::runtime_error {
public:
    explicit LinkError(const QString& what) : std::runtime_error(what.toStdString()) {}
};

// No powered adapter: the service cannot be published.
class RadioOffError : public LinkError {
public:
    RadioOffError() : LinkError(QStringLiteral("no powered Bluetooth adapter")) {}
};

} // namespace pivora::platform
