// A random-access stream over bytes in memory. Create with create(); shared between the steps
// that pass it on and freed with the last reference. Content access is thread-safe.
#pragma once

#include "platform/streams/IRandomAccessStream.h"

#include <QMutex>

namespace pivora::platform {

class InMemoryRandomAccessStream final : public IRandomAccessStream {
public:
    static std::shared_ptr<InMemoryRandomAccessStream> create();

    bool CanRead() const override { return true; }
    bool CanWrite() const override { return true; }
    quint64 Size() const override;
    void SetSize(quint64 size) override;
    void Close() override;
    bool isClosed() const override;
    QCoro::Task<bool> FlushAsync() override;

    QByteArray readAt(quint64 offset, quint64 count) const override;
    void writeAt(quint64 offset, const QByteArray& bytes) override;

private:
    InMemoryRandomAccessStream() = default;
    void checkOpen() const;

    mutable QMutex mutex_;
    QByteArray data_;
    bool closed_ = false;
};

} // namespace pivora::platform
