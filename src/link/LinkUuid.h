// The service id in the link facility's type.
#pragma once

#include "protocol/AppShared.h"

#include <QByteArray>
#include <QUuid>

namespace pivora {

inline QUuid linkServiceId() {
    const auto& bytes = AppShared::MY_UUID.Bytes();
    return QUuid::fromRfc4122(
        QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

} // namespace pivora
