// The camera page's side of the phone's commands and of the preview stream, and its own photo
// and video buttons with their refusal dialog.
#include "app/CameraModePage.h"
#include "app/Guarded.h"
#include "app/PageChrome.h"
#include "platform/Logging.h"
#include "platform/runtime/Async.h"
#include "platform/runtime/DroppedFailure.h"
#include "platform/ui/SymbolIcon.h"
#include "protocol/PreviewFrameHeader.h"
#include "protocol/StatusLine.h"

#include <stdexcept>

namespace pivora {

using platform::CoreDispatcherPriority;
using Type = CommandData::CommandType;
using Name = CommandData::CommandName;
using Mode = CommandData::CommandMode;
using Value = CommandData::CommonCommandValue;
using CaptureMode = BluetoothServiceEnum::CameraMode;
using Status = BluetoothServiceEnum::Status;

// ---- the phone's actions (on the server's thread)

void CameraModePage::BluetoothService_ActionEvent(BluetoothServiceServer*,
                                                  const BluetoothServiceActionArgs& e) {
    // An exception in here is logged and dropped by guarded, so one bad command does not unwind
    // into the server's thread that raised the event.
    guarded("phone action", [&] {
        const CommandData& c = e.commandData;
        // Everything the phone sends is ignored until the preview runs, capture-mode changes
        // included, so a mode sent too early has to be sent again.
        if (!_previewer->IsPreviewing())
            return;
        if (c.Type == Type::CAMERA_ACTION && c.Mode == Mode::REQUEST_ACTION) {
            // In video mode every request toggles, whatever its CommonValue: the first starts a
            // recording and the next ends it. In photo mode only START counts, and not during a
            // recording. A phone that switches to photo while recording must switch back to video
            // before its request can stop the recording.
            if (cameraMode == CaptureMode::VIDEO)
                postCapture(true);
            else if (c.CommonValue == Value::START && !_previewer->IsRecording())
                postCapture(false);
            return;
        }
        if (c.Type == Type::CAMERA_PARAM && c.Name == Name::PARAM_CAPTURE_MODE &&
            c.Mode == Mode::REQUEST_CHANGE) {
            // Received bytes are characters one to one.
            const QString value = QString::fromLatin1(c.Value.data(), qsizetype(c.Value.size()));
            // Only the comparison ignores case; the status text keeps the phone's spelling.
            // "Video" selects VIDEO and is shown as "Capture mode changed to Video".
            const QString lower = value.toLower();
            if (lower == QLatin1String("photo"))
                cameraMode = CaptureMode::PHOTO;
            else if (lower == QLatin1String("video"))
                cameraMode = CaptureMode::VIDEO;
            NotifyUser(QStringLiteral("Capture mode changed to ") + value,
                       NotifyType::StatusMessage);
        }
    });
}

void CameraModePage::postCapture(bool toggleRecording) {
    // One photo and one recording start or stop in flight per phone: a stuck shutter would
    // otherwise queue captures without end, each holding a full frame. What comes meanwhile is
    // dropped, as overlapping frames are.
    std::atomic<bool>& inFlight = toggleRecording ? recordingInFlight : photoInFlight;
    // Testing and setting in one atomic step matters because the flag is set on the server's
    // thread and cleared on the UI thread. A request that finds it already set posts nothing.
    if (inFlight.exchange(true))
        return;
    // The page can be destroyed before the posted body runs, so the body holds a weak pointer and
    // tests it on the UI thread, where the page also dies.
    QPointer<CameraModePage> self(this);
    // Not waited for: the read loop goes on while the photo or recording runs.
    Dispatcher().post(CoreDispatcherPriority::High, [self, toggleRecording] {
        // The in-flight flag stays set on this path, so a page that is leaving posts no further
        // capture of that kind.
        if (!self || self->leaving)
            return;
        platform::fireAndForget(toggleRecording ? self->toggleRecordingAsync()
                                                : self->takePhotoAsync());
    });
}

QCoro::Task<> CameraModePage::takePhotoAsync() {
    QPointer<CameraModePage> self(this);
    // Failures must end inside this coroutine: nobody awaits it, and the flag below has to be
    // cleared after a failed photo too, or the phone could take no more photos.
    try {
        co_await _previewer->CapturePreview();
    } catch (...) {
        platform::logDroppedFailure(lcApp, "phone's photo", "dropped");
    }
    // The page may have ended during the wait; its members may be touched only while the weak
    // pointer still holds.
    if (self)
        photoInFlight = false;
}

QCoro::Task<> CameraModePage::toggleRecordingAsync() {
    QPointer<CameraModePage> self(this);
    try {
        co_await _previewer->VideoRecorging();
    } catch (...) {
        platform::logDroppedFailure(lcApp, "phone's recording toggle", "dropped");
    }
    if (!self)
        co_return;
    // Reached after success and failure alike, so a failed toggle does not block the phone's next
    // one.
    recordingInFlight = false;
    updateVideoSymbol();
}

// Reads the previewer's real state instead of the requested one, so the icon stays right when a
// toggle failed. The phone's toggle and the page's own button both end here.
void CameraModePage::updateVideoSymbol() {
    SymbolIconVideo2->setSymbol(_previewer->IsRecording() ? platform::Symbol::Stop
                                                          : platform::Symbol::Video);
}

// ---- what the previewer reports, to the phone (UI thread)

void CameraModePage::Previewer_PreviewerEvent(MediaCapturePreviewer&,
                                              const MediaCapturePreviewer::PreviewerEventArgs& e) {
    // Text wins over a picture: an event that carries both sends only its text.
    if (!e.Message.isEmpty()) {
        NotifyUser(e.Message, NotifyType::StatusMessage);
        sendMessageData(e.Message);
    } else if (!e.PreviewBitmapData.isNull()) {
        sendPreviewData(e.PreviewBitmapData, e.BitmapWidth, e.BitmapHeight);
    }
}

void CameraModePage::sendMessageData(const QString& message) {
    guarded("status text", [&] {
        const auto line = StatusLine::Build(message.toUtf8().toStdString());
        // A line that cannot be built is turned into an exception, so that guarded logs it and
        // nothing is sent.
        if (!line)
            throw std::runtime_error("the status line could not be built");
        bluetoothService->SendData(QByteArray::fromStdString(*line));
    });
}

void CameraModePage::sendPreviewData(const QByteArray& data, quint32 width, quint32 height) {
    platform::fireAndForget(sendPreviewDataAsync(data, width, height));
}

// The data is taken by value because the coroutine outlives the caller's reference once it
// suspends. QByteArray shares its buffer, so this copies no pixels.
QCoro::Task<> CameraModePage::sendPreviewDataAsync(QByteArray data, quint32 width, quint32 height) {
    // One frame in flight: a slow link lowers the frame rate instead of growing a queue.
    if (dataProcessing)
        co_return;
    // Set before the first wait, with no suspension between test and set. As this all runs on the
    // UI thread, a plain bool is enough.
    dataProcessing = true;
    QPointer<CameraModePage> self(this);
    try {
        const auto line = PreviewFrameHeader::BuildLine(uint32_t(data.size()), width, height);
        if (!line)
            throw std::runtime_error("the frame header could not be built");
        // The order is fixed: header line with size, width and height, then the frame bytes, then
        // the trailer. Each send is awaited before the next begins, and the page is checked after
        // each wait because it may have ended meanwhile.
        co_await bluetoothService->SendData2(QByteArray::fromStdString(*line));
        if (!self)
            co_return;
        co_await bluetoothService->SendFrameData2(data);
        if (!self)
            co_return;
        constexpr auto trailer = PreviewFrameHeader::Trailer;
        co_await bluetoothService->SendData2(QByteArray(trailer.data(), qsizetype(trailer.size())));
        if (!self)
            co_return;
        const QString videoTime = _previewer->VideoTime();
        if (_previewer->IsRecording() && !videoTime.isNull()) {
            // The count runs from 1 to 5: four frames pass silently, the fifth sends the recording
            // time and resets it. The text is sent after the trailer, so it follows a complete
            // frame.
            if (++statusSendingCount % 5 == 0) {
                sendMessageData(videoTime);
                statusSendingCount = 0;
            }
        }
    } catch (...) {
        platform::logDroppedFailure(lcApp, "preview frame", "dropped");
    }
    // Also reached after a failed send; a flag left set would drop every later frame.
    if (self)
        dataProcessing = false;
}

// ---- the page's own buttons

void CameraModePage::ButtonCamera2_Click() {
    platform::fireAndForget(localCaptureAsync(false));
}

void CameraModePage::ButtonVideo2_Click() {
    platform::fireAndForget(localCaptureAsync(true));
}

QCoro::Task<> CameraModePage::localCaptureAsync(bool video) {
    QPointer<CameraModePage> self(this);
    try {
        // This test comes first, so a click before the preview runs does nothing and shows no
        // dialog, even with a phone connected.
        if (!_previewer->IsPreviewing())
            co_return;
        if (bluetoothService->DeviceStatus() == Status::Connected) {
            showDialogMessage(QStringLiteral("Disconnect remote and try again."));
            co_return;
        }
        if (!video) {
            co_await _previewer->CapturePreview();
            co_return;
        }
        co_await _previewer->VideoRecorging();
        // The page may have gone while the recording started or stopped, and the icon goes with
        // it.
        if (self)
            updateVideoSymbol();
    } catch (...) {
        platform::logDroppedFailure(lcApp, video ? "video button" : "photo button", "dropped");
    }
}

void CameraModePage::showDialogMessage(const QString& message) {
    platform::fireAndForget(showDialogAsync(message));
}

// Static: the dialog may outlive the page (a lost link reloads it while the dialog is open).
QCoro::Task<> CameraModePage::showDialogAsync(QString message) {
    try {
        platform::MessageDialog dialog(message);
        dialog.Commands().emplace_back(QStringLiteral("Close"),
                                       &CameraModePage::CommandInvokedHandler);
        // Index 0 is the Close command added just above, so cancelling the dialog counts as
        // choosing Close.
        dialog.CancelCommandIndex = 0;
        co_await dialog.ShowAsync();
    } catch (...) {
        platform::logDroppedFailure(lcApp, "dialog", "dropped");
    }
}

void CameraModePage::CommandInvokedHandler(const platform::UICommand&) {
    PageChrome::Empty();
}

} // namespace pivora
