#include "link/BluetoothServiceServer.h"

#include "link/LineReplies.h"
#include "link/LinkLimits.h"
#include "link/LinkUuid.h"
#include "platform/Logging.h"
#include "platform/link/LinkError.h"
#include "platform/link/LoopbackRegistry.h"
#include "platform/runtime/Async.h"
#include "platform/runtime/DroppedFailure.h"
#include "protocol/AppShared.h"
#include "protocol/DecimalText.h"
#include "protocol/SdpServiceNameRecord.h"
#include "protocol/TextLine.h"

#include <QPointer>
#include <QTimer>
#include <condition_variable>
#include <qcorofuture.h>

namespace pivora {

using platform::LinkReader;
using platform::LinkWriter;
using Type = CommandData::CommandType;
using Name = CommandData::CommandName;
using Mode = CommandData::CommandMode;

// What the listener's callbacks reach: the server while it lives, and a count of callbacks
// still inside it, which its destructor waits out.
struct BluetoothServiceServer::Shared {
    std::mutex mutex;
    std::condition_variable idle;
    BluetoothServiceServer* server = nullptr;
    int running = 0;
};

BluetoothServiceServer::BluetoothServiceServer() : shared(std::make_shared<Shared>()) {
    shared->server = this;
}

BluetoothServiceServer::~BluetoothServiceServer() {
    destroying = true;
    ended = true;
    wakeAcceptGate();
    std::shared_ptr<platform::StreamSocketListener> listener;
    {
        std::lock_guard lock(fields);
        listener = std::exchange(socketListener, nullptr);
        if (commSocket)
            commSocket->close();
    }
    if (listener)
        listener->Close();
    std::unique_lock lock(shared->mutex);
    shared->server = nullptr;
    shared->idle.wait(lock, [this] { return shared->running == 0; });
}

std::shared_ptr<DeviceDisplayItem> BluetoothServiceServer::DeviceItem() const {
    std::lock_guard lock(fields);
    return deviceItem;
}

void BluetoothServiceServer::setDeviceItem(std::shared_ptr<DeviceDisplayItem> item) {
    std::lock_guard lock(fields);
    deviceItem = std::move(item);
}

std::optional<platform::BluetoothDevice> BluetoothServiceServer::Device() const {
    std::lock_guard lock(fields);
    return bluetoothDevice;
}

void BluetoothServiceServer::setDevice(std::optional<platform::BluetoothDevice> device) {
    std::lock_guard lock(fields);
    bluetoothDevice = std::move(device);
}

void BluetoothServiceServer::OnServiceEvent(const BluetoothServiceEventArgs& args) {
    ServiceEvent.invoke(this, args);
}

void BluetoothServiceServer::OnActionEvent(const CommandData& data) {
    ActionEvent.invoke(this, BluetoothServiceActionArgs(data));
}

BluetoothServiceEventArgs
BluetoothServiceServer::getServiceEventArgs(std::shared_ptr<DeviceDisplayItem> item,
                                            Status newStatus, const QString& message) {
    status = newStatus;
    return BluetoothServiceEventArgs{std::move(item), newStatus, message.toStdString()};
}

void BluetoothServiceServer::raise(Status newStatus, const QString& message,
                                   std::shared_ptr<DeviceDisplayItem> item) {
    if (destroying)
        return; // the page that owned us is going away
    OnServiceEvent(getServiceEventArgs(std::move(item), newStatus, message));
}

void BluetoothServiceServer::InitializeServer() {
    platform::fireAndForget(initializeSequence());
}

QCoro::Task<> BluetoothServiceServer::initializeSequence() {
    QPointer<BluetoothServiceServer> self(this);
    co_await startUp();
    if (self)
        openAcceptGate();
}

QCoro::Task<> BluetoothServiceServer::startUp() {
    QPointer<BluetoothServiceServer> self(this);
    try {
        std::shared_ptr<platform::RfcommServiceProvider> provider;
        try {
            provider = co_await platform::RfcommServiceProvider::CreateAsync(linkServiceId());
        } catch (const platform::RadioOffError&) {
            if (!self)
                co_return;
            std::lock_guard serial(disconnecting);
            if (!ended)
                raise(Status::None, QStringLiteral("Bluetooth radio is not turned on."));
            co_return;
        }
        // A Disconnect that came while we waited ends start-up here, with nothing left open.
        if (!self || ended)
            co_return;
        auto listener = platform::StreamSocketListener::create();
        listener->setConnectionReceived(
            [weak = std::weak_ptr<Shared>(shared)](platform::ConnectionReceivedArgs args) {
                auto state = weak.lock();
                if (!state)
                    return;
                BluetoothServiceServer* server = nullptr;
                {
                    std::lock_guard lock(state->mutex);
                    server = state->server;
                    if (server)
                        ++state->running;
                }
                if (!server) {
                    try {
                        args.Socket()->close();
                    } catch (...) {
                        platform::logDroppedFailure(lcLink, "closing a late connection");
                    }
                    return;
                }
                server->OnConnectionReceived(std::move(args));
                std::lock_guard lock(state->mutex);
                --state->running;
                state->idle.notify_all();
            });
        {
            std::lock_guard lock(fields);
            rfcommProvider = provider;
            socketListener = listener;
        }
        co_await listener->BindServiceNameAsync(
            platform::LoopbackRegistry::uuidText(provider->ServiceId()),
            platform::SocketProtectionLevel::BluetoothEncryptionAllowNullAuthentication);
        if (!self)
            co_return;
        std::optional<QCoro::Task<void>> advertising;
        {
            // A Disconnect that came first ends start-up here; one that comes later stops what
            // is advertised, even while the advertising still waits for the radio. The task
            // starts at the call, under the lock.
            std::lock_guard serial(disconnecting);
            if (ended) {
                listener->Close();
                co_return;
            }
            InitializeServiceSdpAttributes(*provider);
            advertising.emplace(provider->StartAdvertising(*listener, true));
        }
        bool refused = false;
        try {
            co_await std::move(*advertising);
        } catch (const std::exception& error) {
            qCDebug(lcLink) << "advertising refused:" << error.what();
            refused = true;
        }
        if (!self)
            co_return;
        // From the check to the event, no Disconnect can come between; one that came during
        // the wait has reported last.
        std::lock_guard serial(disconnecting);
        if (ended)
            co_return;
        if (refused) {
            raise(Status::None, QStringLiteral("Error occurred, please try again."));
            co_return;
        }
        status = Status::None;
        raise(Status::None, QStringLiteral("Ready to be connected, listening..."));
    } catch (...) {
        platform::logDroppedFailure(lcLink, "server start-up");
    }
}

void BluetoothServiceServer::openAcceptGate() {
    {
        std::lock_guard lock(gate);
        startUpDone = true;
    }
    gateOpened.notify_all();
}

void BluetoothServiceServer::wakeAcceptGate() {
    // Taken and released so that a connection checking `ended` either saw it or is waiting.
    { std::lock_guard lock(gate); }
    gateOpened.notify_all();
}

void BluetoothServiceServer::InitializeServiceSdpAttributes(
    platform::RfcommServiceProvider& provider) {
    LinkWriter sdpWriter;
    const auto record = SdpServiceNameRecord::Build();
    sdpWriter.WriteBytes(
        QByteArray(reinterpret_cast<const char*>(record.data()), qsizetype(record.size())));
    provider.SdpRawAttributes().insert(AppShared::SdpServiceNameAttributeId,
                                       sdpWriter.DetachBuffer());
}

void BluetoothServiceServer::OnConnectionReceived(platform::ConnectionReceivedArgs args) {
    {
        // A phone may call as soon as the socket is bound: its connection waits until start-up
        // has reported, so that the events keep their order.
        std::unique_lock lock(gate);
        gateOpened.wait(lock, [this] { return startUpDone || ended; });
    }
    // Two callbacks at once: the first takes the link, the other phone's socket is closed.
    if (ended || claimed.exchange(true)) {
        try {
            args.Socket()->close();
        } catch (...) {
            platform::logDroppedFailure(lcLink, "closing a connection not taken");
        }
        return;
    }
    try {
        std::shared_ptr<platform::StreamSocketListener> listener;
        {
            std::lock_guard lock(fields);
            listener = std::exchange(socketListener, nullptr);
        }
        if (listener)
            listener->Close();

        std::shared_ptr<platform::StreamSocket> socket;
        try {
            socket = args.Socket();
        } catch (const std::exception& error) {
            qCDebug(lcLink) << "incoming connection lost:" << error.what();
            raise(Status::None, QStringLiteral("Error occurred, please try again."));
            Disconnect();
            return;
        }
        {
            std::lock_guard lock(fields);
            if (ended) {
                socket->close();
                return;
            }
            commSocket = socket;
        }
        const auto device = platform::bluetoothDeviceFromHostName(socket->remoteHostName());
        if (!device) {
            qCDebug(lcLink) << "no device for" << socket->remoteHostName();
            return;
        }
        setDevice(device);
        qCDebug(lcLink) << "connected to" << device->Name;
        raise(Status::Connected, QStringLiteral("Connected to ") + device->Name);
        auto reader = std::make_shared<LinkReader>(socket);
        reader->setInputStreamOptions(platform::InputStreamOptions::ReadAhead);
        {
            std::lock_guard lock(fields);
            if (ended)
                return;
            dataWriter = std::make_shared<LinkWriter>(socket);
            dataReader = reader;
        }
        ReadMessagesToEnd_RunnerAsync(reader);
    } catch (...) {
        platform::logDroppedFailure(lcLink, "connection handling");
    }
}

void BluetoothServiceServer::ReadMessagesToEnd_RunnerAsync(std::shared_ptr<LinkReader> reader) {
    LineAssembler assembler;
    ReplyRule replies;
    QString why = QStringLiteral("peer closed");
    try {
        for (;;) {
            LineAssembler::Result result;
            do {
                if (reader->UnconsumedBufferLength() == 0)
                    reader->Load(1);
                result = assembler.Push(char(reader->ReadByte()));
            } while (result == LineAssembler::Result::NeedMore);

            const auto command = answerLine(replies, assembler, result,
                                            [this](const QString& reply) { SendData(reply); });
            if (!command)
                continue;
            const auto type = int32_t(command->Type);
            if (command->Type == Type::CAMERA_PARAM) {
                if (command->Name == Name::PARAM_CAPTURE_MODE &&
                    command->Mode == Mode::REQUEST_CHANGE)
                    OnActionEvent(*command);
            } else if (command->Type == Type::CAMERA_ACTION) {
                if (command->Mode == Mode::REQUEST_ACTION)
                    OnActionEvent(*command);
            } else if (command->Type == Type::PREVIEW) {
                if (command->Name == Name::PREVIEW_INFO && command->Mode == Mode::REQUEST_CHANGE) {
                    const auto size = DecimalText::ParseUInt32(command->Value);
                    if (!size)
                        throw platform::LinkError(QStringLiteral("bad preview size"));
                    // Kept as asked; the frame timer bounds the frames it makes.
                    AppShared::PreviewFrameSize = *size;
                }
            } else if (type == int32_t(Type::CAMERA_INFO) ||
                       (type >= int32_t(Type::FILE_LIST) &&
                        type <= int32_t(Type::CONNECTION_ACTION))) {
                HandleCommandData(*command);
            }
        }
    } catch (const std::exception& error) {
        why = QString::fromLocal8Bit(error.what());
    } catch (...) {
        why = QStringLiteral("handler failed");
    }
    qCDebug(lcLink) << "server read loop ended:" << why;
    {
        // A Disconnect that woke us reports first.
        std::lock_guard wait(disconnecting);
    }
    try {
        raise(Status::Disconnected, QStringLiteral("Connection lost."), DeviceItem());
    } catch (...) {
        platform::logDroppedFailure(lcLink, "\"Connection lost.\" handler");
    }
    reader->DetachStream();
    Disconnect();
}

void BluetoothServiceServer::Disconnect() {
    ended = true;
    wakeAcceptGate();
    bool done = false;
    // Two threads may get here at once; each runs the steps whole, one after the other.
    std::lock_guard serial(disconnecting);
    {
        try {
            status = Status::None;
            std::shared_ptr<platform::RfcommServiceProvider> provider;
            std::shared_ptr<platform::StreamSocketListener> listener;
            std::shared_ptr<LinkWriter> writer;
            {
                std::lock_guard lock(fields);
                provider = std::exchange(rfcommProvider, nullptr);
                listener = std::exchange(socketListener, nullptr);
                writer = std::exchange(dataWriter, nullptr);
            }
            if (provider)
                provider->StopAdvertising();
            if (listener)
                listener->Close();
            if (writer) {
                std::lock_guard lock(sending);
                writer->DetachBuffer();
                writer->DetachStream();
                held = QByteArray();
                frameOpen = false;
            }
            {
                std::lock_guard lock(fields);
                if (auto socket = std::exchange(commSocket, nullptr))
                    socket->close();
            }
            done = true;
        } catch (...) {
            platform::logDroppedFailure(lcLink, "disconnect");
        }
    }
    if (done) {
        try {
            raise(Status::None, QStringLiteral("Disconnected"), DeviceItem());
        } catch (...) {
            platform::logDroppedFailure(lcLink, "\"Disconnected\" handler");
        }
    }
}

// --- sending ---

void BluetoothServiceServer::storeLocked(const std::shared_ptr<LinkWriter>& writer,
                                         const QByteArray& bytes) {
    writer->WriteBytes(bytes);
    writer->Store();
}

void BluetoothServiceServer::sendMessage(QByteArray bytes) {
    std::shared_ptr<LinkWriter> writer;
    std::shared_ptr<platform::StreamSocket> socket;
    {
        std::lock_guard lock(fields);
        writer = dataWriter;
        socket = commSocket;
    }
    if (!writer)
        return;
    std::lock_guard lock(sending);
    if (frameOpen) {
        if (held.size() + bytes.size() <= LinkLimits::MaxFrameHold)
            held.append(bytes);
        return;
    }
    if (socket && socket->queuedBytes() > LinkLimits::MaxSendBacklog)
        return;
    storeLocked(writer, bytes);
}

QCoro::Task<> BluetoothServiceServer::sendFramePart(QByteArray bytes, FramePart part) {
    QPointer<BluetoothServiceServer> self(this);
    const bool trailer = part == FramePart::Trailer;
    std::shared_ptr<LinkWriter> writer;
    {
        std::lock_guard lock(fields);
        writer = dataWriter;
    }
    QFuture<quint32> stored;
    quint64 sequence = 0;
    {
        std::lock_guard lock(sending);
        // "Connected" comes before the writer exists, so a frame begun then loses its header;
        // the rest of it would reach the phone as a frame without one.
        if (part == FramePart::Header)
            frameDropped = !writer;
        if (!writer || frameDropped)
            co_return;
        writer->WriteBytes(bytes);
        stored = writer->StoreAsync();
        if (trailer) {
            frameOpen = false;
            releaseHeldLocked(writer);
        } else {
            frameOpen = true;
        }
        sequence = ++frameSequence;
    }
    co_await stored;
    if (!self || trailer)
        co_return;
    QTimer::singleShot(LinkLimits::FrameGrace, this,
                       [this, sequence] { closeStaleFrame(sequence); });
}

void BluetoothServiceServer::closeStaleFrame(quint64 sequence) {
    std::shared_ptr<LinkWriter> writer;
    {
        std::lock_guard lock(fields);
        writer = dataWriter;
    }
    std::lock_guard lock(sending);
    if (!frameOpen || frameSequence != sequence)
        return;
    qCDebug(lcLink) << "preview frame left unfinished; sending what waited";
    frameOpen = false;
    releaseHeldLocked(writer);
}

void BluetoothServiceServer::releaseHeldLocked(const std::shared_ptr<LinkWriter>& writer) {
    if (writer && !held.isEmpty())
        storeLocked(writer, held);
    held = QByteArray();
}

namespace {

QByteArray textLine(const QByteArray& utf8) {
    return QByteArray::fromStdString(
        TextLine::ForSending(std::string_view(utf8.constData(), size_t(utf8.size()))));
}

bool isTrailer(const QByteArray& line) {
    return line == "\r\n\r\n";
}

} // namespace

void BluetoothServiceServer::SendData(const QString& data) {
    try {
        sendMessage(textLine(data.toUtf8()));
    } catch (...) {
        platform::logDroppedFailure(lcLink, "send");
    }
}

void BluetoothServiceServer::SendData(const QByteArray& data) {
    try {
        sendMessage(textLine(data));
    } catch (...) {
        platform::logDroppedFailure(lcLink, "send");
    }
}

QCoro::Task<> BluetoothServiceServer::SendData2(QString data) {
    return SendData2(data.toUtf8());
}

QCoro::Task<> BluetoothServiceServer::SendData2(QByteArray data) {
    try {
        const QByteArray line = textLine(data);
        co_await sendFramePart(line, isTrailer(line) ? FramePart::Trailer : FramePart::Header);
    } catch (...) {
        platform::logDroppedFailure(lcLink, "frame send");
    }
}

void BluetoothServiceServer::SendFrameData(const QByteArray& data) {
    try {
        sendMessage(data);
    } catch (...) {
        platform::logDroppedFailure(lcLink, "send");
    }
}

QCoro::Task<> BluetoothServiceServer::SendFrameData2(QByteArray data) {
    try {
        co_await sendFramePart(std::move(data), FramePart::Payload);
    } catch (...) {
        platform::logDroppedFailure(lcLink, "frame send");
    }
}

} // namespace pivora
