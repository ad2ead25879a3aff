// The RFCOMM server of camera mode: publishes the camera service, accepts one phone, runs that
// connection's read loop on a pool thread and sends the page's texts and preview frames.
// Start-up and the page's sends run on the UI thread; connection handling, the read loop, its
// replies and ActionEvent on a pool thread. Owned by the camera page; one connection per life.
#pragma once

#include "link/DeviceDisplayItem.h"
#include "platform/link/LinkReader.h"
#include "platform/link/LinkWriter.h"
#include "platform/link/RfcommServer.h"
#include "protocol/BluetoothServiceActionArgs.h"
#include "protocol/BluetoothServiceEventArgs.h"
#include "protocol/EventHandlerList.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <thread>

namespace pivora {

class PreviewImageData;

class BluetoothServiceServer : public QObject {
    Q_OBJECT
public:
    using Status = BluetoothServiceEnum::Status;

    BluetoothServiceServer();
    // Ends the link and waits for its pool thread. Handlers must not block on the UI thread.
    ~BluetoothServiceServer() override;

    // Handlers run synchronously on the raising thread (see the class comment).
    EventHandlerList<BluetoothServiceServer*, const BluetoothServiceEventArgs&> ServiceEvent;
    EventHandlerList<BluetoothServiceServer*, const BluetoothServiceActionArgs&> ActionEvent;

    // Fire-and-forget; the outcome arrives through ServiceEvent.
    void InitializeServer();
    // Synchronous, from either thread; every call raises "Disconnected".
    void Disconnect();

    Status DeviceStatus() const { return status.load(); }
    void setDeviceStatus(Status value) { status = value; }
    bool IsConnected() const { return status.load() == Status::Connected; }
    std::shared_ptr<DeviceDisplayItem> DeviceItem() const;
    void setDeviceItem(std::shared_ptr<DeviceDisplayItem> item);
    std::optional<platform::BluetoothDevice> Device() const;
    void setDevice(std::optional<platform::BluetoothDevice> device);
    PreviewImageData* ImageData() const { return imageData; }
    void setImageData(PreviewImageData* data) { imageData = data; }

    // Text lines get CR LF unless they end with it; frame bytes go as they are. The awaited
    // forms are a preview frame's three parts: other messages wait until its trailer is out.
    // A frame whose header could not be sent is dropped whole, up to the next header.
    void SendData(const QString& data);
    void SendData(const QByteArray& data);
    QCoro::Task<> SendData2(QString data);
    QCoro::Task<> SendData2(QByteArray data);
    void SendFrameData(const QByteArray& data);
    QCoro::Task<> SendFrameData2(QByteArray data);

protected:
    virtual void OnServiceEvent(const BluetoothServiceEventArgs& args);
    virtual void OnActionEvent(const CommandData& data);

private:
    struct Shared;

    QCoro::Task<> initializeSequence();
    QCoro::Task<> startUpSequence();
    bool hasEnded() const;
    void reportStartUp(const QString& message);
    void InitializeServiceSdpAttributes(platform::RfcommServiceProvider& provider);
    void OnConnectionReceived(platform::ConnectionReceivedArgs args);
    void ReadMessagesToEnd_RunnerAsync(std::shared_ptr<platform::LinkReader> reader);
    void HandleCommandData(const CommandData&) {}
    BluetoothServiceEventArgs getServiceEventArgs(std::shared_ptr<DeviceDisplayItem> item,
                                                  Status newStatus, const QString& message);
    void raise(Status newStatus, const QString& message,
               std::shared_ptr<DeviceDisplayItem> item = nullptr);

    enum class FramePart { Header, Payload, Trailer };
    void sendMessage(QByteArray bytes);
    QCoro::Task<> sendFramePart(QByteArray bytes, FramePart part);
    void closeStaleFrame(quint64 sequence);
    void storeLocked(const QByteArray& bytes);
    void releaseHeldLocked();

    void ProcessConnectionCommand(const CommandData&) {}
    void ProcessFileCommand(const CommandData&) {}
    void ProcessCameraParam(const CommandData&) {}
    void ProcessCameraAction(const CommandData&) {}
    void ProcessCameraInfo(const CommandData&) {}

    std::atomic<Status> status{Status::None};
    PreviewImageData* imageData = nullptr;
    std::atomic<bool> destroying{false};

    // The one lock, in `shared`, guards everything after it; it is never held while an event
    // is raised, so handlers may call back in, Disconnect included.
    const std::shared_ptr<Shared> shared;
    std::shared_ptr<DeviceDisplayItem> deviceItem;
    std::optional<platform::BluetoothDevice> bluetoothDevice;
    std::shared_ptr<platform::StreamSocket> commSocket;
    std::shared_ptr<platform::LinkWriter> dataWriter;
    std::shared_ptr<platform::LinkReader> dataReader;
    std::shared_ptr<platform::RfcommServiceProvider> rfcommProvider;
    std::shared_ptr<platform::StreamSocketListener> socketListener;

    // Connections wait until start-up is Done or the link has ended. While start-up reports,
    // a Disconnect on another thread waits, so that its event comes after; one made by a
    // handler of that report runs inside it.
    enum class StartUp { Running, Reporting, Done };
    StartUp startUp = StartUp::Running;
    std::thread::id reporter;
    bool ended = false;
    bool claimed = false;
    // Disconnects that closed the link and have not yet reported: a read loop their closing
    // woke reports after them.
    int disconnectsReporting = 0;

    // The send order: a message is written and stored under the lock, whole.
    bool frameOpen = false;
    bool frameDropped = false; // its header found no writer: the rest of it goes nowhere
    quint64 frameSequence = 0;
    QByteArray held; // messages held during a frame, end to end
};

} // namespace pivora
