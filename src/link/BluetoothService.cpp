#include "link/BluetoothService.h"

#include "imaging/PreviewImageData.h"
#include "link/LineReplies.h"
#include "link/LinkLimits.h"
#include "link/LinkUuid.h"
#include "platform/Logging.h"
#include "platform/link/LinkError.h"
#include "platform/runtime/Async.h"
#include "platform/runtime/DroppedFailure.h"
#include "protocol/AppShared.h"
#include "protocol/LineAssembler.h"
#include "protocol/PreviewFrameHeader.h"
#include "protocol/SdpServiceNameRecord.h"
#include "protocol/StatusLine.h"
#include "protocol/TextLine.h"

#include <QElapsedTimer>
#include <qcorotimer.h>

namespace pivora {

using platform::LinkReader;

namespace {
// Longest the read loop keeps the UI thread before it lets the event loop run.
constexpr qint64 kMaxBusyMs = 8;
} // namespace

using Type = CommandData::CommandType;
using Name = CommandData::CommandName;
using Mode = CommandData::CommandMode;

BluetoothService::BluetoothService() : rfcomm(platform::RfcommClient::create()) {}

BluetoothService::BluetoothService(std::shared_ptr<DeviceDisplayItem> item) : BluetoothService() {
    deviceItem = std::move(item);
}

BluetoothService::BluetoothService(std::shared_ptr<DeviceDisplayItem> item,
                                   PreviewImageData* imgData)
    : BluetoothService(std::move(item)) {
    imageData = imgData;
}

BluetoothService::~BluetoothService() {
    // No event-loop turn may follow, so a waiting read loop is woken here, after its guard
    // says we are gone: it ends at once and frees what it holds.
    lifetime.invalidate();
    if (commSocket)
        commSocket->close();
    if (auto reader = std::exchange(dataReader, nullptr))
        reader->Cancel();
}

void BluetoothService::OnServiceEvent(const BluetoothServiceEventArgs& args) {
    ServiceEvent.invoke(this, args);
}

BluetoothServiceEventArgs
BluetoothService::getServiceEventArgs(std::shared_ptr<DeviceDisplayItem> item, Status newStatus,
                                      const QString& message) {
    // Building the arguments also changes the state: the new status is stored before any handler
    // runs, so a handler that asks IsConnected gets the new answer.
    status = newStatus;
    return BluetoothServiceEventArgs{std::move(item), newStatus, message.toStdString()};
}

void BluetoothService::raise(Status newStatus, const QString& message) {
    OnServiceEvent(getServiceEventArgs(deviceItem, newStatus, message));
}

// Needs a device item; connectSequence rejects a null one before it calls this.
platform::DeviceAccessStatus BluetoothService::getDeviceAccessStatus() {
    return rfcomm->accessStatus(deviceItem->DeviceInformation().Id());
}

void BluetoothService::Connect(std::shared_ptr<DeviceDisplayItem> item) {
    // A second connect while one runs would leave two read loops reporting into one status.
    if (sequenceRunning) {
        qCDebug(lcLink) << "connect ignored: a connection is already being made or open";
        return;
    }
    // QCoro tasks start running at once, so sequenceRunning is already set when this call returns
    // and the next Connect sees it.
    platform::fireAndForget(connectSequence(std::move(item)));
}

QCoro::Task<> BluetoothService::connectSequence(std::shared_ptr<DeviceDisplayItem> item) {
    const auto self = lifetime.token();
    const quint64 epoch = disconnects;
    // A Disconnect pressed while the link is still being made ends the attempt.
    auto abandoned = [&] {
        if (disconnects == epoch)
            return false;
        sequenceRunning = false;
        return true;
    };
    sequenceRunning = true;
    auto client = rfcomm;
    try {
        deviceItem = item;
        if (!item)
            throw platform::LinkError(QStringLiteral("no device to connect to"));
        const QString id = item->DeviceInformation().Id();
        const auto access = getDeviceAccessStatus();
        if (access == platform::DeviceAccessStatus::DeniedByUser) {
            raise(Status::None, QStringLiteral("Failed to access remote device."));
            sequenceRunning = false;
            co_return;
        }
        auto device = co_await client->deviceFromId(id);
        if (!self || abandoned())
            co_return;
        bluetoothDevice = device;
        if (!bluetoothDevice) {
            raise(Status::None, platform::deviceAccessStatusName(access));
            sequenceRunning = false;
            co_return;
        }
        auto services = co_await client->servicesForId(*bluetoothDevice, linkServiceId(),
                                                       platform::BluetoothCacheMode::Uncached);
        if (!self || abandoned())
            co_return;
        if (services.isEmpty()) {
            raise(Status::None, QStringLiteral("Failed to connect remote device."));
            sequenceRunning = false;
            co_return;
        }
        commService = services.first();
        auto attributes = co_await client->sdpRawAttributes(*commService);
        if (!self || abandoned())
            co_return;
        const QByteArray name = attributes.value(AppShared::SdpServiceNameAttributeId);
        if (!attributes.contains(AppShared::SdpServiceNameAttributeId) ||
            !SdpServiceNameRecord::IsAcceptable(std::span(
                reinterpret_cast<const uint8_t*>(name.constData()), size_t(name.size())))) {
            raise(Status::None, QStringLiteral("Can't communicate with remote device."));
            sequenceRunning = false;
            co_return;
        }
        auto socket = co_await client->connect(*commService);
        if (!self || abandoned()) {
            socket->close();
            co_return;
        }
        commSocket = socket;
        raise(Status::Connected, QStringLiteral("Connected to: ") + bluetoothDevice->Name);
        dataWriter = std::make_shared<platform::LinkWriter>(socket);
        dataReader = std::make_shared<LinkReader>(socket);
        dataReader->setInputStreamOptions(platform::InputStreamOptions::ReadAhead);
        co_await ReadMessagesToEnd_RunnerAsync(dataReader);
        if (!self)
            co_return;
    } catch (...) {
        platform::logDroppedFailure(lcLink, "connect sequence");
    }
    if (self)
        sequenceRunning = false;
}

QCoro::Task<> BluetoothService::ReadMessagesToEnd_RunnerAsync(std::shared_ptr<LinkReader> reader) {
    const auto self = lifetime.token();
    LineAssembler assembler;
    ReplyRule replies;
    QString why = QStringLiteral("peer closed");
    // Loads complete at once while the peer keeps the socket full; the loop then hands the UI
    // thread back to its event loop now and then, so painting, input and timers go on.
    QElapsedTimer sinceYield;
    sinceYield.start();
    try {
        for (;;) {
            if (sinceYield.elapsed() >= kMaxBusyMs) {
                // A timer, not a posted call: the event loop's due timers run before it fires.
                // Zero long, as anything longer leaves the link idle for that time.
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (!self)
                    co_return;
                sinceYield.restart();
            }
            LineAssembler::Result result;
            do {
                if (reader->UnconsumedBufferLength() == 0) {
                    const quint32 loaded = co_await reader->LoadAsync(1);
                    if (!self)
                        co_return;
                    if (loaded == 0)
                        throw platform::LinkError(QStringLiteral("no byte loaded"));
                }
                // The assembler takes what is buffered up to the end of its line; a payload
                // after a header stays in the reader.
                const QByteArrayView buffered = reader->Buffered();
                const auto fed =
                    assembler.Feed(std::string_view(buffered.data(), size_t(buffered.size())));
                reader->Skip(quint32(fed.consumed));
                result = fed.result;
            } while (result == LineAssembler::Result::NeedMore);

            const auto command = answerLine(replies, assembler, result,
                                            [this](const QString& reply) { SendData(reply); });
            if (!command)
                continue;
            const auto type = int32_t(command->Type);
            if (type >= int32_t(Type::CAMERA_INFO) && type <= int32_t(Type::CONNECTION_ACTION)) {
                HandleCommandData(*command);
            } else if (PreviewFrameHeader::IsHeader(*command)) {
                const auto header = PreviewFrameHeader::Read(command->Value);
                if (!header)
                    continue; // the payload follows as lines
                // A payload already buffered, as small frames mostly are, is taken without a
                // wait and the coroutine a wait needs.
                if (!takeBufferedPreview(*header, *reader)) {
                    co_await receivePayload(*header, reader);
                }
                if (!self)
                    co_return;
            }
        }
    } catch (const std::exception& error) {
        why = QString::fromLocal8Bit(error.what());
    } catch (...) {
        why = QStringLiteral("read failed");
    }
    if (!self)
        co_return;
    qCDebug(lcLink) << "read loop ended for" << (deviceItem ? deviceItem->Name() : QString()) << ":"
                    << why;
    try {
        raise(Status::Disconnected, QStringLiteral("Connection lost."));
    } catch (...) {
        platform::logDroppedFailure(lcLink, "\"Connection lost.\" handler");
    }
    if (self)
        Disconnect();
}

QCoro::Task<bool> BluetoothService::receivePreview(CommandData commandData,
                                                   std::shared_ptr<LinkReader> reader) {
    std::optional<PreviewFrameHeader> header;
    try {
        header = PreviewFrameHeader::Read(commandData.Value);
    } catch (...) {
        platform::logDroppedFailure(lcLink, "preview frame");
    }
    if (!header)
        co_return false; // the payload follows as lines
    co_return co_await receivePayload(*header, std::move(reader));
}

bool BluetoothService::takeBufferedPreview(const PreviewFrameHeader& header, LinkReader& reader) {
    if (header.DataLength <= LinkLimits::MaxPreviewPayload &&
        reader.UnconsumedBufferLength() < header.DataLength)
        return false;
    try {
        PreviewImageData::PreviewWidth = header.Width;
        PreviewImageData::PreviewHeight = header.Height;
        if (header.DataLength > LinkLimits::MaxPreviewPayload) {
            qCDebug(lcLink) << "preview frame of" << header.DataLength << "bytes dropped";
            return true;
        }
        const QByteArray bytes = reader.ReadBytes(header.DataLength);
        // The trailer's two empty lines, which the loop would only ignore.
        const QByteArrayView rest = reader.Buffered();
        if (rest.size() >= qsizetype(PreviewFrameHeader::Trailer.size()) &&
            std::string_view(rest.data(), PreviewFrameHeader::Trailer.size()) ==
                PreviewFrameHeader::Trailer)
            reader.Skip(quint32(PreviewFrameHeader::Trailer.size()));
        OnPreviewFrame(bytes);
    } catch (...) {
        platform::logDroppedFailure(lcLink, "preview frame");
    }
    return true;
}

QCoro::Task<bool> BluetoothService::receivePayload(PreviewFrameHeader header,
                                                   std::shared_ptr<LinkReader> reader) {
    const auto self = lifetime.token();
    try {
        PreviewImageData::PreviewWidth = header.Width;
        PreviewImageData::PreviewHeight = header.Height;
        const quint32 length = header.DataLength;
        if (length > LinkLimits::MaxPreviewPayload) {
            qCDebug(lcLink) << "preview frame of" << length << "bytes dropped";
            co_return false;
        }
        if (reader->UnconsumedBufferLength() < length) {
            co_await reader->LoadAsync(length);
            if (!self)
                co_return false;
        }
        const QByteArray bytes = reader->ReadBytes(length); // throws when the peer closed early
        OnPreviewFrame(bytes);
        co_return true;
    } catch (...) {
        platform::logDroppedFailure(lcLink, "preview frame");
    }
    co_return false;
}

void BluetoothService::OnPreviewFrame(const QByteArray& payload) {
    if (imageData)
        imageData->SetPreviewData(payload);
}

void BluetoothService::ProcessPreviewData(CommandData commandData,
                                          std::shared_ptr<LinkReader> reader) {
    if (commandData.Name != Name::PREVIEW_INFO || commandData.Mode != Mode::RESPONSE_VALUES_LIST)
        return;
    // The lambda captures nothing and gets everything as parameters. Parameters are kept in the
    // coroutine frame, whereas captures would vanish with the closure when this function returns.
    auto run = [](BluetoothService* service, platform::LifetimeToken self, CommandData command,
                  std::shared_ptr<LinkReader> from) -> QCoro::Task<> {
        if (self)
            co_await service->receivePreview(std::move(command), std::move(from));
    };
    platform::fireAndForget(run(this, lifetime.token(), std::move(commandData), std::move(reader)));
}

void BluetoothService::HandleCommandData(const CommandData& commandData) {
    try {
        if (!StatusLine::IsStatusLine(commandData))
            return;
        const auto text = StatusLine::TextToShow(commandData.Value);
        if (!text)
            return;
        // Each received byte is one character: the phone's UTF-8 is not decoded.
        OnServiceEvent(
            getServiceEventArgs(deviceItem, Status::Connected,
                                QString::fromLatin1(text->data(), qsizetype(text->size()))));
    } catch (...) {
        platform::logDroppedFailure(lcLink, "status text handler");
    }
}

void BluetoothService::sendLine(const QByteArray& bytes) {
    auto writer = dataWriter;
    if (!writer)
        return;
    if (commSocket && commSocket->queuedBytes() > LinkLimits::MaxSendBacklog)
        return;
    const std::string line =
        TextLine::ForSending(std::string_view(bytes.constData(), size_t(bytes.size())));
    // One write and one store per line: the socket's writer keeps whole chunks in order.
    writer->WriteBytes(QByteArray::fromStdString(line));
    writer->Store();
}

void BluetoothService::SendData(const QByteArray& data) {
    try {
        sendLine(data);
    } catch (...) {
        platform::logDroppedFailure(lcLink, "send");
    }
}

void BluetoothService::SendData(const QString& data) {
    try {
        sendLine(data.toUtf8());
    } catch (...) {
        platform::logDroppedFailure(lcLink, "send");
    }
}

void BluetoothService::Disconnect() {
    // A connect sequence still under way sees this and stops at its next step.
    ++disconnects;
    try {
        if (auto writer = std::exchange(dataWriter, nullptr)) {
            writer->DetachBuffer();
            writer->DetachStream();
        }
        commService.reset();
        if (auto socket = std::exchange(commSocket, nullptr))
            socket->close();
        raise(Status::Disconnected, QStringLiteral("Disconnected"));
    } catch (...) {
        platform::logDroppedFailure(lcLink, "disconnect");
    }
}

} // namespace pivora
