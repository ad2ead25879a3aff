#include "link/BluetoothServiceServer.h"

#include "link/LineReplies.h"
#include "link/LinkLimits.h"
#include "link/LinkUuid.h"
#include "platform/Logging.h"
#include "platform/link/LinkError.h"
#include "platform/link/LoopbackRegistry.h"
#include "platform/runtime/Async.h"
#include "platform/runtime/ClockTimer.h"
#include "platform/runtime/DroppedFailure.h"
#include "protocol/AppShared.h"
#include "protocol/DecimalText.h"
#include "protocol/SdpServiceNameRecord.h"
#include "protocol/TextLine.h"

#include <QPointer>
#include <condition_variable>
#include <mutex>
#include <qcorofuture.h>

namespace pivora {

using platform::LinkReader;
using platform::LinkWriter;
using Type = CommandData::CommandType;
using Name = CommandData::CommandName;
using Mode = CommandData::CommandMode;

// The server's one lock and the one condition its waits use, shared with the listener's
// callbacks: they reach the server while it lives, and its destructor waits out those still
// inside it.
struct BluetoothServiceServer::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    BluetoothServiceServer* server = nullptr;
    int running = 0;
};

BluetoothServiceServer::BluetoothServiceServer() : shared(std::make_shared<Shared>()) {
    shared->server = this;
}

BluetoothServiceServer::~BluetoothServiceServer() {
    destroying = true;
    std::shared_ptr<platform::StreamSocketListener> listener;
    std::shared_ptr<platform::StreamSocket> socket;
    {
        std::lock_guard lock(shared->mutex);
        ended = true;
        shared->server = nullptr;
        listener = std::exchange(socketListener, nullptr);
        socket = commSocket;
    }
    shared->changed.notify_all();
    if (socket)
        socket->close();
    if (listener)
        listener->Close();
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [this] { return shared->running == 0; });
}

std::shared_ptr<DeviceDisplayItem> BluetoothServiceServer::DeviceItem() const {
    std::lock_guard lock(shared->mutex);
    return deviceItem;
}

void BluetoothServiceServer::setDeviceItem(std::shared_ptr<DeviceDisplayItem> item) {
    std::lock_guard lock(shared->mutex);
    deviceItem = std::move(item);
}

std::optional<platform::BluetoothDevice> BluetoothServiceServer::Device() const {
    std::lock_guard lock(shared->mutex);
    return bluetoothDevice;
}

void BluetoothServiceServer::setDevice(std::optional<platform::BluetoothDevice> device) {
    std::lock_guard lock(shared->mutex);
    bluetoothDevice = std::move(device);
}

bool BluetoothServiceServer::hasEnded() const {
    std::lock_guard lock(shared->mutex);
    return ended;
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
    // Stored before the event goes out, so handlers see the new status.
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
    co_await startUpSequence();
    if (!self)
        co_return;
    {
        std::lock_guard lock(shared->mutex);
        startUp = StartUp::Done;
    }
    shared->changed.notify_all();
}

QCoro::Task<> BluetoothServiceServer::startUpSequence() {
    QPointer<BluetoothServiceServer> self(this);
    try {
        std::shared_ptr<platform::RfcommServiceProvider> provider;
        try {
            provider = co_await platform::RfcommServiceProvider::CreateAsync(linkServiceId());
        } catch (const platform::RadioOffError&) {
            if (self)
                reportStartUp(QStringLiteral("Bluetooth radio is not turned on."));
            co_return;
        }
        // A Disconnect that came while we waited ends start-up here, with nothing left open.
        if (!self || hasEnded())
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
                {
                    std::lock_guard lock(state->mutex);
                    --state->running;
                }
                state->changed.notify_all();
            });
        {
            std::lock_guard lock(shared->mutex);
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
            // starts at the call, under the lock; the listener's close waits for the link thread,
            // so it comes after the lock.
            std::lock_guard lock(shared->mutex);
            if (!ended) {
                InitializeServiceSdpAttributes(*provider);
                advertising.emplace(provider->StartAdvertising(*listener, true));
            }
        }
        if (!advertising) {
            listener->Close();
            co_return;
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
        reportStartUp(refused ? QStringLiteral("Error occurred, please try again.")
                              : QStringLiteral("Ready to be connected, listening..."));
    } catch (...) {
        platform::logDroppedFailure(lcLink, "server start-up");
    }
}

void BluetoothServiceServer::reportStartUp(const QString& message) {
    {
        // A Disconnect that came first has reported last; one that comes now waits for this.
        std::lock_guard lock(shared->mutex);
        if (ended)
            return;
        startUp = StartUp::Reporting;
        reporter = std::this_thread::get_id();
    }
    raise(Status::None, message);
    {
        std::lock_guard lock(shared->mutex);
        startUp = StartUp::Done;
    }
    shared->changed.notify_all();
}

void BluetoothServiceServer::InitializeServiceSdpAttributes(
    platform::RfcommServiceProvider& provider) {
    // A writer without a stream serves as a plain buffer here; DetachBuffer hands over the bytes
    // written.
    LinkWriter sdpWriter;
    const auto record = SdpServiceNameRecord::Build();
    sdpWriter.WriteBytes(
        QByteArray(reinterpret_cast<const char*>(record.data()), qsizetype(record.size())));
    provider.SdpRawAttributes().insert(AppShared::SdpServiceNameAttributeId,
                                       sdpWriter.DetachBuffer());
}

void BluetoothServiceServer::OnConnectionReceived(platform::ConnectionReceivedArgs args) {
    std::shared_ptr<platform::StreamSocketListener> listener;
    bool taken = false;
    {
        // A phone may call as soon as the socket is bound: its connection waits until start-up
        // has reported, so that the events keep their order.
        std::unique_lock lock(shared->mutex);
        shared->changed.wait(lock, [this] { return startUp == StartUp::Done || ended; });
        // Two callbacks at once: the first takes the link, the other phone's socket is closed.
        taken = !ended && !std::exchange(claimed, true);
        if (taken)
            listener = std::exchange(socketListener, nullptr);
    }
    if (!taken) {
        try {
            args.Socket()->close();
        } catch (...) {
            platform::logDroppedFailure(lcLink, "closing a connection not taken");
        }
        return;
    }
    try {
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
            std::lock_guard lock(shared->mutex);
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
            std::lock_guard lock(shared->mutex);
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
        std::unique_lock lock(shared->mutex);
        shared->changed.wait(lock, [this] { return disconnectsReporting == 0; });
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
    std::shared_ptr<platform::RfcommServiceProvider> provider;
    std::shared_ptr<platform::StreamSocketListener> listener;
    std::shared_ptr<platform::StreamSocket> socket;
    {
        std::unique_lock lock(shared->mutex);
        ended = true;
        shared->changed.wait(lock, [this] {
            return startUp != StartUp::Reporting || reporter == std::this_thread::get_id();
        });
        ++disconnectsReporting;
        provider = std::exchange(rfcommProvider, nullptr);
        listener = std::exchange(socketListener, nullptr);
        socket = std::exchange(commSocket, nullptr);
        if (auto writer = std::exchange(dataWriter, nullptr)) {
            writer->DetachBuffer();
            writer->DetachStream();
            held = QByteArray();
            frameOpen = false;
        }
    }
    shared->changed.notify_all(); // connections at the gate see the end
    bool done = false;
    try {
        status = Status::None;
        if (provider)
            provider->StopAdvertising();
        if (listener)
            listener->Close();
        if (socket)
            socket->close();
        done = true;
    } catch (...) {
        platform::logDroppedFailure(lcLink, "disconnect");
    }
    if (done) {
        try {
            raise(Status::None, QStringLiteral("Disconnected"), DeviceItem());
        } catch (...) {
            platform::logDroppedFailure(lcLink, "\"Disconnected\" handler");
        }
    }
    {
        std::lock_guard lock(shared->mutex);
        --disconnectsReporting;
    }
    shared->changed.notify_all();
}

// --- sending ---

void BluetoothServiceServer::storeLocked(const QByteArray& bytes) {
    dataWriter->WriteBytes(bytes);
    dataWriter->Store();
}

void BluetoothServiceServer::sendMessage(QByteArray bytes) {
    std::lock_guard lock(shared->mutex);
    if (!dataWriter)
        return;
    if (frameOpen) {
        if (held.size() + bytes.size() <= LinkLimits::MaxFrameHold)
            held.append(bytes);
        return;
    }
    if (commSocket && commSocket->queuedBytes() > LinkLimits::MaxSendBacklog)
        return;
    storeLocked(bytes);
}

QCoro::Task<> BluetoothServiceServer::sendFramePart(QByteArray bytes, FramePart part) {
    QPointer<BluetoothServiceServer> self(this);
    const bool trailer = part == FramePart::Trailer;
    QFuture<quint32> stored;
    quint64 sequence = 0;
    {
        std::lock_guard lock(shared->mutex);
        // "Connected" comes before the writer exists, so a frame begun then loses its header;
        // the rest of it would reach the phone as a frame without one.
        if (part == FramePart::Header)
            frameDropped = !dataWriter;
        if (!dataWriter || frameDropped)
            co_return;
        dataWriter->WriteBytes(bytes);
        stored = dataWriter->StoreAsync();
        if (trailer) {
            frameOpen = false;
            releaseHeldLocked();
        } else {
            frameOpen = true;
        }
        sequence = ++frameSequence;
    }
    co_await stored;
    if (!self || trailer)
        co_return;
    platform::ClockTimer::singleShot(LinkLimits::FrameGrace, this,
                                     [this, sequence] { closeStaleFrame(sequence); });
}

void BluetoothServiceServer::closeStaleFrame(quint64 sequence) {
    std::lock_guard lock(shared->mutex);
    if (!frameOpen || frameSequence != sequence)
        return;
    qCDebug(lcLink) << "preview frame left unfinished; sending what waited";
    frameOpen = false;
    releaseHeldLocked();
}

void BluetoothServiceServer::releaseHeldLocked() {
    if (dataWriter && !held.isEmpty())
        storeLocked(held);
    held = QByteArray();
}

namespace {

QByteArray textLine(const QByteArray& utf8) {
    return QByteArray::fromStdString(
        TextLine::ForSending(std::string_view(utf8.constData(), size_t(utf8.size()))));
}

bool isTrailer(const QByteArray& line) {
    // The whole line has to be two CR LF pairs; a line with text in front of them does not end a
    // frame.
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
    // Not a coroutine itself: it passes the converted bytes on and returns the other overload's
    // task, whose frame owns them.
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
