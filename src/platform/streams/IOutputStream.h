// A sink of bytes that a DataWriter stores into: an offset view of a random-access stream here,
// a socket elsewhere. Used on one thread at a time; owned through std::shared_ptr by its users.
#pragma once

#include <QByteArray>
#include <qcorotask.h>

namespace pivora::platform {

class IOutputStream {
public:
    virtual ~IOutputStream() = default;

    // Writes all of `bytes`; returns the count written. Throws StreamError once closed.
    virtual QCoro::Task<quint32> WriteAsync(QByteArray bytes) = 0;
    virtual QCoro::Task<bool> FlushAsync() = 0;
    virtual void Close() = 0;
};

} // namespace pivora::platform
