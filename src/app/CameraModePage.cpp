// The camera page's frame: construction, markup, the delayed camera start-up, link events with
// the reload after a lost link, and leaving the page.
#include "app/CameraModePage.h"

#include "app/Guarded.h"
#include "camera/CameraPageNotifier.h"
#include "platform/Logging.h"
#include "platform/media/CaptureElement.h"
#include "platform/runtime/Async.h"
#include "platform/runtime/ClockTimer.h"
#include "platform/runtime/DroppedFailure.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/SymbolIcon.h"
#include "protocol/AppShared.h"

#include <QLabel>
#include <QToolButton>

namespace pivora {

using namespace std::chrono_literals;
using platform::CoreDispatcherPriority;
using Status = BluetoothServiceEnum::Status;

namespace {

const QUrl kMarkup(QStringLiteral("qrc:///CameraModePage.ui"));

// Compares position by position, so the same formats in another order count as different, as do
// rates written as 30/1 and 60/2. Passing both end iterators makes lists of unequal length compare
// false instead of reading past the shorter one.
bool sameFormats(const std::vector<platform::MediaEncodingProperties>& a,
                 const std::vector<platform::MediaEncodingProperties>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.kind == y.kind && x.Width == y.Width && x.Height == y.Height &&
               x.FrameRateNumerator == y.FrameRateNumerator &&
               x.FrameRateDenominator == y.FrameRateDenominator && x.Subtype == y.Subtype;
    });
}

} // namespace

// The order matters. The markup comes first because the previewer is given PreviewControl, which
// Connect() fills. The previewer exists before the server because the link handlers use it, and
// both handlers are attached before InitializeServer() so that no early event is missed.
CameraModePage::CameraModePage() : ModePage(kMarkup) {
    InitializeComponent();
    Current = this;
    // The callback captures no page: a message goes to whichever page is Current when it arrives,
    // and is dropped if there is none. The cast goes through int, so the values of the two
    // NotifyType enums have to stay in step.
    CameraPageNotifier::setCurrent([](const QString& message, CameraPageNotifier::NotifyType type) {
        if (Current)
            Current->NotifyUser(message, NotifyType(int(type)));
    });
    setViewLimits(QSizeF(600, 680));
    _previewer = std::make_unique<MediaCapturePreviewer>(PreviewControl, Dispatcher());
    _previewer->PreviewerEvent = [this](MediaCapturePreviewer& sender,
                                        const MediaCapturePreviewer::PreviewerEventArgs& e) {
        Previewer_PreviewerEvent(sender, e);
    };
    AppShared::CurrentAppMode = AppShared::AppMode::APPMODE_CAMERA;
    bluetoothService = std::make_unique<BluetoothServiceServer>();
    bluetoothService->ServiceEvent.add(
        [this](BluetoothServiceServer* sender, const BluetoothServiceEventArgs& e) {
            BluetoothService_ServiceEvent(sender, e);
        });
    bluetoothService->ActionEvent.add(
        [this](BluetoothServiceServer* sender, const BluetoothServiceActionArgs& e) {
            BluetoothService_ActionEvent(sender, e);
        });
    bluetoothService->InitializeServer();
    startCamera();
}

// Runs on the UI thread, for which the server's thread may be waiting in runOnUiAndWait(). The
// stop request has to come before the server is reset: it ends that wait, and without it each
// thread could wait for the other.
CameraModePage::~CameraModePage() {
    if (startTimer)
        startTimer->Cancel();
    ending.request_stop();
    // The server's thread may still be in a handler that reads the previewer: the server goes
    // first, and waits for that thread.
    bluetoothService.reset();
    _previewer.reset();
}

// Stores each element of the markup in its field, casting it to the type the page uses. The
// numbers must match the connection ids in the form; an id not listed here is ignored. Cases that
// use clickedFrom also attach the button's click handler.
void CameraModePage::Connect(int connectionId, QObject* target) {
    switch (connectionId) {
    case 2:
        GridMain = rootGridFrom(target);
        break;
    case 3:
        CanvasPreview = platform::elementAs<platform::Canvas>(target);
        break;
    case 4:
        StackPanelStatus = platform::elementAs<QWidget>(target);
        break;
    case 5:
        StackPanelAppInfo2 = platform::elementAs<QWidget>(target);
        break;
    case 6:
        ButtonPrivacy2 = privacyButtonFrom(target);
        break;
    case 7:
        ButtonCloseInfo2 =
            clickedFrom<QAbstractButton>(target, &CameraModePage::ButtonCloseInfo2_Click);
        break;
    case 8:
        TextBlockAppInfo = platform::elementAs<QLabel>(target);
        break;
    case 9:
        ButtonCamera2 = clickedFrom<QAbstractButton>(target, &CameraModePage::ButtonCamera2_Click);
        break;
    case 10:
        ButtonVideo2 = clickedFrom<QAbstractButton>(target, &CameraModePage::ButtonVideo2_Click);
        break;
    case 11:
        SymbolIconVideo2 = platform::elementAs<platform::SymbolIcon>(target);
        break;
    case 12:
        SymbolIconCamera2 = platform::elementAs<platform::SymbolIcon>(target);
        break;
    case 13:
        PreviewControl = platform::elementAs<platform::CaptureElement>(target);
        break;
    case 14:
        TextBlockStatus2 = statusLineFrom(target);
        break;
    case 15:
        AppBarButtonMode2 = platform::elementAs<QToolButton>(target);
        break;
    case 16:
        MenuCameraMode2 = cameraModeItemFrom(target);
        break;
    case 17:
        MenuRemoteMode2 = remoteModeItemFrom(target);
        break;
    case 18:
        AppBarButtonAndroid2 =
            clickedFrom<QToolButton>(target, &CameraModePage::AppBarButtonAndroid2_Click);
        break;
    case 19:
        AppBarButtonHelp2 = helpButtonFrom(target);
        break;
    default:
        break;
    }
    _contentLoaded = true;
}

void CameraModePage::AppBarButtonAndroid2_Click() {
    guarded("info", [&] { StackPanelAppInfo2->setVisible(true); });
}

void CameraModePage::ButtonCloseInfo2_Click() {
    StackPanelAppInfo2->setVisible(false);
}

// ---- camera start-up

void CameraModePage::startCamera() {
    guarded("camera start timer", [&] {
        QPointer<CameraModePage> self(this);
        // The timer's callback only posts to the UI thread; whether the page still exists and is
        // still in use is tested there, just before the start-up begins. The page pointer is a
        // QPointer because the page may be destroyed while the timer or the post is pending.
        startTimer = platform::ThreadPoolTimer::CreateTimer(
            [self](platform::ThreadPoolTimer&) {
                platform::CoreDispatcher::ui().post(CoreDispatcherPriority::High, [self] {
                    // A page left meanwhile never opens a camera that nothing would release.
                    if (self && !self->leaving)
                        platform::fireAndForget(self->initializeCameraAsync());
                });
            },
            2000ms);
    });
}

// Opens the camera and reports how it went. The page can be left or destroyed while this is
// suspended, so after the first wait self is tested before any member is used. The flag
// cameraStarting tells leaveAsync() that releasing the camera is this coroutine's task.
QCoro::Task<> CameraModePage::initializeCameraAsync() {
    QPointer<CameraModePage> self(this);
    // Whatever this start-up opens, it releases itself if the page is left meanwhile.
    auto hold = holdWhileLeaving();
    cameraStarting = true;
    try {
        NotifyUser(QStringLiteral("Initializing camera"), NotifyType::StatusMessage);
        co_await _previewer->InitializeCameraAsync();
        if (!self)
            co_return;
        // Nothing suspends between clearing the flag and testing leaving, so exactly one side
        // releases the camera. If leaveAsync() ran during the opening, it saw the flag and
        // returned, and the release happens here; if it runs later, it finds the flag clear and
        // does the release itself.
        cameraStarting = false;
        if (leaving) {
            co_await _previewer->CleanupCameraAsync();
            co_return;
        }
        if (!_previewer->IsPreviewing()) {
            NotifyUser(QStringLiteral("Can't start camera, please restart Camera Mode."),
                       NotifyType::StatusMessage);
            co_return;
        }
        const QString audio = _previewer->MediaCapture()->AudioDeviceId();
        const bool hasAudio = !audio.isEmpty();
        // Without an audio device the preview element is not made visible by this code, but the
        // resolutions are still read below.
        if (!hasAudio) {
            NotifyUser(QStringLiteral("No audio device available. Cannot capture."),
                       NotifyType::ErrorMessage);
        } else {
            PreviewControl->setVisible(true);
            CheckIfStreamsAreIdentical();
        }
        _previewer->GetCameraResolutions(_previewer.get());
        // Said only when there is audio, as it would otherwise replace the error message shown
        // just before.
        if (hasAudio)
            NotifyUser(QStringLiteral("Camera started. Connect camera by using android app."),
                       NotifyType::StatusMessage);
    } catch (...) {
        // The coroutine is started with fireAndForget, so no caller is there to take the failure;
        // it is logged and ends here.
        platform::logDroppedFailure(lcApp, "camera start-up", "dropped");
    }
    // Also reached after a failure. If the flag stayed set, a later leaveAsync() would return
    // early and leave the camera to a start-up that has already ended.
    if (self)
        cameraStarting = false;
}

// The camera's preview and record streams are one and the same when they offer the same
// formats; nothing depends on the answer.
bool CameraModePage::CheckIfStreamsAreIdentical() {
    const auto* capture = _previewer->MediaCapture();
    if (!capture)
        return false;
    const bool identical = sameFormats(
        capture->GetAvailableMediaStreamProperties(platform::MediaStreamType::VideoPreview),
        capture->GetAvailableMediaStreamProperties(platform::MediaStreamType::VideoRecord));
    qCDebug(lcApp) << "preview and record streams identical:" << identical;
    return identical;
}

// ---- link events

void CameraModePage::BluetoothService_ServiceEvent(BluetoothServiceServer*,
                                                   const BluetoothServiceEventArgs& e) {
    // May be called on the server's thread, so work on the page goes through runOnUiAndWait(). If
    // that reports false, the handler stops there and shows no message. A status other than the
    // two below only has its message shown, if it has one.
    guarded("link event", [&] {
        QPointer<CameraModePage> self(this);
        if (e.Status == Status::Connected) {
            // A phone that finds no preview gets no frames for its whole link.
            if (!_previewer->IsPreviewing())
                return;
            if (!runOnUiAndWait([self] {
                    if (self && !self->leaving)
                        self->_previewer->StartPreviewFrameForRemote();
                }))
                return;
        } else if (e.Status == Status::Disconnected) {
            // The frames are stopped at once on the calling thread; only the reload needs the UI
            // thread.
            _previewer->StopPreviewFrameForRemote();
            if (!runOnUiAndWait([self] {
                    if (self)
                        self->reload();
                }))
                return;
        }
        if (!e.Message.empty())
            NotifyUser(QString::fromStdString(e.Message), NotifyType::StatusMessage);
    });
}

// Returns true once the handler has run on the UI thread. A caller already on that thread runs it
// directly, as waiting there for its own queue would never end. Other threads wait with the token
// of ending, which lets the destructor break the wait off.
bool CameraModePage::runOnUiAndWait(std::function<void()> handler) {
    // Inline, the handler's failure reaches the link handler's guard.
    if (Dispatcher().HasThreadAccess()) {
        handler();
        return true;
    }
    return Dispatcher().runAndWait(CoreDispatcherPriority::High, std::move(handler),
                                   ending.get_token());
}

// Only sets a timer and returns, so the link handler that waits for this call can finish before
// the navigation replaces the page and its server.
void CameraModePage::reload() {
    // Timed on the page, so a page that is gone by then does nothing.
    platform::ClockTimer::singleShot(250ms, this, [this] {
        // A page that was left keeps the frame on the page the user chose.
        if (leaving || !Frame())
            return;
        // Navigating to the same page type builds a fresh page, whose constructor sets up a new
        // server and starts the camera timer again.
        Frame()->Navigate(platform::pageTypeOf<CameraModePage>());
    });
}

// ---- leaving

void CameraModePage::OnNavigatingFrom(platform::NavigatingCancelEventArgs&) {
    // The navigation is not held up for the camera: the release carries on in the detached
    // coroutine.
    platform::fireAndForget(leaveAsync());
}

QCoro::Task<> CameraModePage::leaveAsync() {
    auto hold = holdWhileLeaving();
    // Set before anything is cancelled or disconnected. A camera start already posted to the UI
    // thread then finds it and does nothing, and a reload prompted by the disconnect does not take
    // the frame away from the page the user chose.
    leaving = true;
    // The timer is null if creating it failed, since startCamera() guards that step and carries
    // on.
    if (startTimer)
        startTimer->Cancel();
    if (bluetoothService)
        bluetoothService->Disconnect();
    // A start-up still opening the camera releases it itself when it resumes.
    if (cameraStarting)
        co_return;
    try {
        co_await _previewer->CleanupCameraAsync();
    } catch (...) {
        platform::logDroppedFailure(lcApp, "camera release on leaving", "dropped");
    }
}

} // namespace pivora
