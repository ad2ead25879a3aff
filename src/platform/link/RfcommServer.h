// The RFCOMM server side of the link facility: a service provider for one service id with its
// raw SDP attributes and advertising, and a listener that hands each incoming connection to a
// handler on a pool thread. Created and started on the UI thread; owned by the server, which
// closes both when it disconnects.
#pragma once

#include "platform/link/LoopbackRegistry.h"
#include "platform/link/RfcommClient.h"
#include "platform/link/StreamSocket.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace pivora::platform {

enum class SocketProtectionLevel { PlainSocket, BluetoothEncryptionAllowNullAuthentication };

// One incoming connection. Socket() throws LinkError when the connection could not be taken.
class ConnectionReceivedArgs {
public:
    explicit ConnectionReceivedArgs(std::shared_ptr<StreamSocket> socket)
        : socket(std::move(socket)) {}
    std::shared_ptr<StreamSocket> Socket() const;

private:
    std::shared_ptr<StreamSocket> socket;
};

class StreamSocketListener {
public:
    using Handler = std::function<void(ConnectionReceivedArgs)>;
    virtual ~StreamSocketListener() = default;

    static std::shared_ptr<StreamSocketListener> create();

    // Set before binding. Runs on a pool thread, once per connection; several may run at once.
    void setConnectionReceived(Handler handler) { onConnection = std::move(handler); }
    // Throws LinkError when the service name cannot be bound.
    virtual QCoro::Task<void> BindServiceNameAsync(QString serviceName,
                                                   SocketProtectionLevel level) = 0;
    // Stops accepting; connections already handed on are not touched. Safe from any thread.
    virtual void Close() = 0;

protected:
    Handler onConnection;
};

class RfcommServiceProvider {
public:
    virtual ~RfcommServiceProvider() = default;

    // Throws RadioOffError when no adapter is powered, LinkError on other failures.
    static QCoro::Task<std::shared_ptr<RfcommServiceProvider>> CreateAsync(QUuid serviceId);

    QUuid ServiceId() const { return serviceId; }
    SdpAttributes& SdpRawAttributes() { return attributes; }
    // Publishes the service with its attributes, reachable through `listener`; completes once
    // it is published. Throws LinkError when advertising is refused. `listener` is read before
    // the first wait.
    virtual QCoro::Task<void> StartAdvertising(StreamSocketListener& listener,
                                               bool radioDiscoverable) = 0;
    virtual void StopAdvertising() = 0;

protected:
    QUuid serviceId;
    SdpAttributes attributes;
};

// The peer device behind a socket's remote host name; blocks, so any thread may call it.
// Empty when the backend knows no such device.
std::optional<BluetoothDevice> bluetoothDeviceFromHostName(const QString& hostName);

} // namespace pivora::platform
