// The RFCOMM client of remote mode: finds the camera service on the chosen device, connects,
// reads lines and preview frames until the link is lost, and reports every change and the
// phone's status texts through ServiceEvent. UI thread only; owned by the remote page, which
// also owns the PreviewImageData it hands over.
#pragma once

#include "link/DeviceDisplayItem.h"
#include "platform/link/LinkReader.h"
#include "platform/link/LinkWriter.h"
#include "platform/link/RfcommClient.h"
#include "platform/runtime/Async.h"
#include "protocol/BluetoothServiceEventArgs.h"
#include "protocol/CommandData.h"
#include "protocol/EventHandlerList.h"
#include "protocol/PreviewFrameHeader.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace pivora {

class PreviewImageData;

class BluetoothService : public QObject {
    Q_OBJECT
public:
    using Status = BluetoothServiceEnum::Status;

    BluetoothService();
    explicit BluetoothService(std::shared_ptr<DeviceDisplayItem> item);
    BluetoothService(std::shared_ptr<DeviceDisplayItem> item, PreviewImageData* imgData);
    ~BluetoothService() override;

    // Handlers run synchronously on the UI thread, inside the client's call.
    EventHandlerList<BluetoothService*, const BluetoothServiceEventArgs&> ServiceEvent;

    std::shared_ptr<DeviceDisplayItem> DeviceItem() const { return deviceItem; }
    void setDeviceItem(std::shared_ptr<DeviceDisplayItem> item) { deviceItem = std::move(item); }
    Status DeviceStatus() const { return status; }
    void setDeviceStatus(Status value) { status = value; }
    std::optional<platform::BluetoothDevice> Device() const { return bluetoothDevice; }
    PreviewImageData* ImageData() const { return imageData; }
    void setImageData(PreviewImageData* data) { imageData = data; }

    // Fire-and-forget. Ignored while an earlier connect sequence is still running.
    void Connect(std::shared_ptr<DeviceDisplayItem> item);
    void Connect() { Connect(deviceItem); }
    bool IsConnected() const { return status == Status::Connected; }

    // One line each: bytes are read as UTF-8, CR LF is added when missing. Lines reach the
    // stream whole and in call order; nothing is sent while there is no open stream.
    void SendData(const QByteArray& data);
    void SendData(const QString& data);

    void Disconnect();

    // Fire-and-forget copy of the preview reception for one header and reader.
    void ProcessPreviewData(CommandData commandData,
                            std::shared_ptr<platform::LinkReader> dataReader);

    // The backend used for new connections; tests and tools may swap it.
    void setRfcommClient(std::shared_ptr<platform::RfcommClient> client) {
        rfcomm = std::move(client);
    }

protected:
    virtual void OnServiceEvent(const BluetoothServiceEventArgs& args);
    // Where each received frame's payload goes: the image data, when there is one.
    virtual void OnPreviewFrame(const QByteArray& payload);

private:
    QCoro::Task<> connectSequence(std::shared_ptr<DeviceDisplayItem> item);
    QCoro::Task<> ReadMessagesToEnd_RunnerAsync(std::shared_ptr<platform::LinkReader> reader);
    // False when the frame was dropped.
    QCoro::Task<bool> receivePreview(CommandData commandData,
                                     std::shared_ptr<platform::LinkReader> reader);
    QCoro::Task<bool> receivePayload(PreviewFrameHeader header,
                                     std::shared_ptr<platform::LinkReader> reader);
    // The frame done at once, with its trailer, when its payload is buffered (or dropped for its
    // size); false when the payload is still to come.
    bool takeBufferedPreview(const PreviewFrameHeader& header, platform::LinkReader& reader);
    void HandleCommandData(const CommandData& commandData);
    BluetoothServiceEventArgs getServiceEventArgs(std::shared_ptr<DeviceDisplayItem> item,
                                                  Status newStatus, const QString& message);
    void raise(Status newStatus, const QString& message);
    platform::DeviceAccessStatus getDeviceAccessStatus();
    void sendLine(const QByteArray& bytes);

    void ProcessConnectionCommand(const CommandData&) {}
    void ProcessFileCommand(const CommandData&) {}
    void ProcessCameraParam(const CommandData&) {}
    void ProcessCameraAction(const CommandData&) {}
    void ProcessCameraInfo(const CommandData&) {}

    std::shared_ptr<DeviceDisplayItem> deviceItem;
    Status status = Status::None;
    std::optional<platform::BluetoothDevice> bluetoothDevice;
    std::optional<platform::RfcommDeviceService> commService;
    std::shared_ptr<platform::StreamSocket> commSocket;
    std::shared_ptr<platform::LinkWriter> dataWriter;
    std::shared_ptr<platform::LinkReader> dataReader;
    PreviewImageData* imageData = nullptr;

    std::shared_ptr<platform::RfcommClient> rfcomm;
    bool sequenceRunning = false;
    quint64 disconnects = 0;
    platform::LifetimeGuard lifetime;
};

} // namespace pivora
