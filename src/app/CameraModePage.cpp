// The camera page's frame: construction, markup, the delayed camera start-up, link events with
// the reload after a lost link, leaving the page, and the status line.
#include "app/CameraModePage.h"

#include "app/AppResources.h"
#include "app/Guarded.h"
#include "app/PageChrome.h"
#include "camera/CameraPageNotifier.h"
#include "platform/Logging.h"
#include "platform/media/CaptureElement.h"
#include "platform/runtime/Async.h"
#include "platform/runtime/ClockTimer.h"
#include "platform/runtime/DroppedFailure.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationView.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/SizeChanged.h"
#include "platform/ui/SymbolIcon.h"
#include "protocol/AppShared.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>

namespace pivora {

using namespace std::chrono_literals;
using platform::CoreDispatcherPriority;
using Status = BluetoothServiceEnum::Status;

namespace {

const QUrl kMarkup(QStringLiteral("qrc:///CameraModePage.ui"));

bool sameFormats(const std::vector<platform::MediaEncodingProperties>& a,
                 const std::vector<platform::MediaEncodingProperties>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.kind == y.kind && x.Width == y.Width && x.Height == y.Height &&
               x.FrameRateNumerator == y.FrameRateNumerator &&
               x.FrameRateDenominator == y.FrameRateDenominator && x.Subtype == y.Subtype;
    });
}

} // namespace

CameraModePage::CameraModePage() {
    InitializeComponent();
    Current = this;
    CameraPageNotifier::setCurrent([](const QString& message, CameraPageNotifier::NotifyType type) {
        if (Current)
            Current->NotifyUser(message, NotifyType(int(type)));
    });
    auto& view = platform::ApplicationView::GetForCurrentView();
    view.SetPreferredMinSize(QSizeF(600, 680));
    view.TitleBar().setBackgroundColor(QColor(255, 255, 255, 255));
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

CameraModePage::~CameraModePage() {
    if (startTimer)
        startTimer->Cancel();
    {
        std::lock_guard lock(uiWaits->mutex);
        uiWaits->closing = true;
    }
    uiWaits->changed.notify_all();
    // The server's thread may still be in a handler that reads the previewer: the server goes
    // first, and waits for that thread.
    bluetoothService.reset();
    _previewer.reset();
}

void CameraModePage::InitializeComponent() {
    if (_contentLoaded)
        return;
    _contentLoaded = true;
    ensureAppResources();
    setBaseUri(kMarkup);
    platform::Application::LoadComponent(this, kMarkup,
                                         platform::ComponentResourceLocation::Application);
}

void CameraModePage::Connect(int connectionId, QObject* target) {
    switch (connectionId) {
    case 2:
        GridMain = platform::elementAs<QWidget>(target);
        platform::onSizeChanged(GridMain, [] { PageChrome::RequestWindowSize(); });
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
        ButtonPrivacy2 = platform::elementAs<QAbstractButton>(target);
        connect(ButtonPrivacy2, &QAbstractButton::clicked, this, [] { PageChrome::OpenPrivacy(); });
        break;
    case 7:
        ButtonCloseInfo2 = platform::elementAs<QAbstractButton>(target);
        connect(ButtonCloseInfo2, &QAbstractButton::clicked, this,
                &CameraModePage::ButtonCloseInfo2_Click);
        break;
    case 8:
        TextBlockAppInfo = platform::elementAs<QLabel>(target);
        break;
    case 9:
        ButtonCamera2 = platform::elementAs<QAbstractButton>(target);
        connect(ButtonCamera2, &QAbstractButton::clicked, this,
                &CameraModePage::ButtonCamera2_Click);
        break;
    case 10:
        ButtonVideo2 = platform::elementAs<QAbstractButton>(target);
        connect(ButtonVideo2, &QAbstractButton::clicked, this, &CameraModePage::ButtonVideo2_Click);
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
        TextBlockStatus2 = platform::elementAs<QLabel>(target);
        break;
    case 15:
        AppBarButtonMode2 = platform::elementAs<QToolButton>(target);
        break;
    case 16:
        MenuCameraMode2 = platform::elementAs<QAction>(target);
        connect(MenuCameraMode2, &QAction::triggered, this,
                [this] { PageChrome::SwitchToCameraMode(this); });
        break;
    case 17:
        MenuRemoteMode2 = platform::elementAs<QAction>(target);
        connect(MenuRemoteMode2, &QAction::triggered, this,
                [this] { PageChrome::SwitchToRemoteMode(this); });
        break;
    case 18:
        AppBarButtonAndroid2 = platform::elementAs<QToolButton>(target);
        connect(AppBarButtonAndroid2, &QAbstractButton::clicked, this,
                &CameraModePage::AppBarButtonAndroid2_Click);
        break;
    case 19:
        AppBarButtonHelp2 = platform::elementAs<QToolButton>(target);
        connect(AppBarButtonHelp2, &QAbstractButton::clicked, this, [] { PageChrome::OpenHelp(); });
        break;
    default:
        break;
    }
    _contentLoaded = true;
}

platform::IComponentConnector* CameraModePage::GetBindingConnector(int connectionId,
                                                                   QObject* target) {
    return PageChrome::GetBindingConnector(connectionId, target);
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
        if (!hasAudio) {
            NotifyUser(QStringLiteral("No audio device available. Cannot capture."),
                       NotifyType::ErrorMessage);
        } else {
            PreviewControl->setVisible(true);
            CheckIfStreamsAreIdentical();
        }
        _previewer->GetCameraResolutions(_previewer.get());
        if (hasAudio)
            NotifyUser(QStringLiteral("Camera started. Connect camera by using android app."),
                       NotifyType::StatusMessage);
    } catch (...) {
        platform::logDroppedFailure(lcApp, "camera start-up", "dropped");
    }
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

bool CameraModePage::runOnUiAndWait(std::function<void()> handler) {
    if (Dispatcher().HasThreadAccess()) {
        handler();
        return true;
    }
    // Wakes the waiter once the posted handler is released: after it ran, or if it never will.
    class Release {
    public:
        Release(std::shared_ptr<UiWaits> waits, std::shared_ptr<bool> done)
            : waits_(std::move(waits)), done_(std::move(done)) {}
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;
        ~Release() {
            {
                std::lock_guard lock(waits_->mutex);
                *done_ = true;
            }
            waits_->changed.notify_all();
        }

    private:
        std::shared_ptr<UiWaits> waits_;
        std::shared_ptr<bool> done_;
    };
    auto waits = uiWaits;
    auto done = std::make_shared<bool>(false);
    auto release = std::make_shared<Release>(waits, done);
    Dispatcher().post(CoreDispatcherPriority::High,
                      [handler = std::move(handler), release]() mutable {
                          handler();
                          release.reset();
                      });
    release.reset();
    std::unique_lock lock(waits->mutex);
    waits->changed.wait(lock, [&] { return *done || waits->closing; });
    return !waits->closing;
}

void CameraModePage::reload() {
    // Timed on the page, so a page that is gone by then does nothing.
    platform::ClockTimer::singleShot(250ms, this, [this] {
        // A page that was left keeps the frame on the page the user chose.
        if (leaving || !Frame())
            return;
        Frame()->Navigate(platform::pageTypeOf<CameraModePage>());
    });
}

// ---- leaving

void CameraModePage::OnNavigatingFrom(platform::NavigatingCancelEventArgs&) {
    platform::fireAndForget(leaveAsync());
}

QCoro::Task<> CameraModePage::leaveAsync() {
    auto hold = holdWhileLeaving();
    leaving = true;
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

// ---- status line

void CameraModePage::NotifyUser(const QString& strMessage, NotifyType type) {
    if (Dispatcher().HasThreadAccess()) {
        UpdateStatus(strMessage, type);
        return;
    }
    QPointer<CameraModePage> self(this);
    Dispatcher().post(CoreDispatcherPriority::Normal, [self, strMessage, type] {
        if (self)
            self->UpdateStatus(strMessage, type);
    });
}

void CameraModePage::UpdateStatus(const QString& strMessage, NotifyType) {
    TextBlockStatus2->setText(strMessage);
    Q_EMIT StatusShown(strMessage);
}

} // namespace pivora
