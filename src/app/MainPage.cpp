/*
 * Sets up the page that controls a phone's camera, binds its markup elements to members, and keeps
 * the status line, preview picture and device choice in step with the link. The constructor loads
 * the markup, whose elements arrive one by one through Connect, and then creates the client and
 * the image data it feeds. Selecting a device hands it to the client; a double tap ends discovery
 * and connects to it. Link events come back as status text and a cleared or placeholder preview,
 * and two seconds later the text is rebuilt from the link's current state. Leaving the page stops
 * discovery and disconnects.
 */
#include "app/MainPage.h"

#include "app/Guarded.h"
#include "app/PageChrome.h"
#include "platform/runtime/ThreadPoolTimer.h"
#include "platform/ui/DisplayInformation.h"
#include "platform/ui/FontIcon.h"
#include "platform/ui/Image.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Viewbox.h"
#include "protocol/AppShared.h"

#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <stdexcept>

namespace pivora {

using namespace std::chrono_literals;
using platform::CoreDispatcherPriority;
using Status = BluetoothServiceEnum::Status;

namespace {

const QUrl kMarkup(QStringLiteral("qrc:///MainPage.ui"));

} // namespace

MainPage::MainPage() : ModePage(kMarkup) {
    // Has to come before the rest: it leads to the Connect calls that fill the element pointers,
    // and RadioMedium is used below without a null check.
    InitializeComponent();
    // A newer page simply replaces the older one here. Being a QPointer, it turns null by itself
    // when the page it names is destroyed.
    Current = this;
    const float dpi = platform::DisplayInformation::GetForCurrentView().LogicalDpi();
    // The limits shrink as the dpi grows: at 96 dpi they are 600 by 640, at 192 dpi 300 by 320.
    setViewLimits(QSizeF(57600.0f / dpi, 61440.0f / dpi));
    AppShared::CurrentAppMode = AppShared::AppMode::APPMODE_REMOTE;
    bluetoothService = std::make_unique<BluetoothService>();
    // Capturing the bare page pointer works because the page owns the client and destroys it in
    // its own destructor.
    bluetoothService->ServiceEvent.add(
        [this](BluetoothService* sender, const BluetoothServiceEventArgs& e) {
            BluetoothService_ServiceEvent(sender, e);
        });
    previewImageData = std::make_unique<PreviewImageData>();
    previewImageData->PreviewEvent.add(
        [this](PreviewImageData*, const PreviewImageData::PreviewEventArgs& e) {
            PreviewImageData_PreviewEvent(e);
        });
    // The client gets a bare pointer, so the image data must live longer than the client; the
    // destructor keeps that order.
    bluetoothService->setImageData(previewImageData.get());
    // Qt does not emit clicked for setChecked, so this marks the default without acting as a
    // user's click.
    RadioMedium->setChecked(true);
    AppShared::PreviewRotate = false;
}

MainPage::~MainPage() {
    // Comes first, so the guard has already ended while the watcher and the client are being torn
    // down.
    lifetime.invalidate();
    // The watcher's thread must end before the list it feeds.
    deviceWatcher.reset();
    // The client goes before the image data it hands frames to.
    bluetoothService.reset();
}

// Binds one element per call. The ids are a contract with the caller: renumbering a case on this
// side only would put elements into the wrong members or fail their cast. An id without a case is
// ignored.
void MainPage::Connect(int connectionId, QObject* target) {
    switch (connectionId) {
    case 3:
        rootGridFrom(target);
        break;
    case 4:
        CanvasPreview = platform::elementAs<platform::Canvas>(target);
        break;
    case 5:
        StackPanelListDevices = platform::elementAs<QWidget>(target);
        break;
    case 6:
        StackPanelAppInfo = platform::elementAs<QWidget>(target);
        break;
    case 7:
        ButtonPrivacy = privacyButtonFrom(target);
        break;
    case 8:
        ButtonCloseInfo = clickedFrom<QAbstractButton>(target, &MainPage::ButtonCloseInfo_Click);
        break;
    case 9:
        ListViewDevices = platform::elementAs<platform::ListView>(target);
        connect(ListViewDevices, &platform::ListView::ItemClick, this, [] { PageChrome::Empty(); });
        // The double tap depends on this connection: it connects to the device that the selection
        // handler gave the client, not to the row that was tapped.
        connect(ListViewDevices, &platform::ListView::SelectionChanged, this,
                &MainPage::ListViewDevices_SelectionChanged);
        connect(ListViewDevices, &platform::ListView::DoubleTapped, this,
                &MainPage::ListViewDevices_DoubleTapped);
        break;
    case 10:
        TextBlockAppInfo = platform::elementAs<QLabel>(target);
        break;
    case 11:
        RadioLow = clickedFrom<QRadioButton>(target, &MainPage::RadioLow_Click);
        break;
    case 12:
        RadioMedium = clickedFrom<QRadioButton>(target, &MainPage::RadioMedium_Click);
        break;
    case 13:
        RadioHigh = clickedFrom<QRadioButton>(target, &MainPage::RadioHigh_Click);
        break;
    case 14:
        ButtonRotate = clickedFrom<QAbstractButton>(target, &MainPage::ButtonRotate_Click);
        break;
    case 15:
        FontIconRotate = platform::elementAs<platform::FontIcon>(target);
        break;
    case 16:
        GridCommandButton = platform::elementAs<QWidget>(target);
        break;
    case 17:
        ButtonStart = clickedFrom<QAbstractButton>(target, &MainPage::ButtonStart_Click);
        break;
    case 18:
        ButtonFlash = clickedFrom<QAbstractButton>(target, &MainPage::ButtonFlash_Click);
        break;
    case 19:
        ButtonFocus = clickedFrom<QAbstractButton>(target, &MainPage::ButtonFocus_Click);
        break;
    case 20:
        FontIconFocus = platform::elementAs<platform::FontIcon>(target);
        break;
    case 21:
        FontIconFlash = platform::elementAs<platform::FontIcon>(target);
        break;
    case 22:
        ViewBoxStart = platform::elementAs<platform::Viewbox>(target);
        break;
    case 23:
        SymbolIconStart = platform::elementAs<platform::SymbolIcon>(target);
        break;
    case 24:
        ButtonCamera = clickedFrom<QAbstractButton>(target, &MainPage::ButtonCamera_Click);
        break;
    case 25:
        ButtonVideo = clickedFrom<QAbstractButton>(target, &MainPage::ButtonVideo_Click);
        break;
    case 26:
        SymbolIconVideo = platform::elementAs<platform::SymbolIcon>(target);
        break;
    case 27:
        SymbolIconCamera = platform::elementAs<platform::SymbolIcon>(target);
        break;
    case 28:
        TextBlockStatus = statusLineFrom(target);
        break;
    case 29:
        ImagePreview = platform::elementAs<platform::Image>(target);
        connect(ImagePreview, &platform::Image::Tapped, this, &MainPage::ImagePreview_Tapped);
        connect(ImagePreview, &platform::Image::PointerEntered, this,
                &MainPage::ImagePreview_PointerEntered);
        connect(ImagePreview, &platform::Image::PointerExited, this,
                &MainPage::ImagePreview_PointerExited);
        break;
    case 30:
        CanvasFocus = platform::elementAs<platform::Canvas>(target);
        break;
    case 31:
        AppBarButtonMode = platform::elementAs<QToolButton>(target);
        break;
    case 32:
        AppBarButtonConnect =
            clickedFrom<QToolButton>(target, &MainPage::AppBarButtonConnect_Click);
        break;
    case 33:
        AppBarButtonDisconnect =
            clickedFrom<QToolButton>(target, &MainPage::AppBarButtonDisconnect_Click);
        break;
    case 34:
        MenuCameraMode = cameraModeItemFrom(target);
        break;
    case 35:
        MenuRemoteMode = remoteModeItemFrom(target);
        break;
    case 36:
        AppBarButtonAndroid =
            clickedFrom<QToolButton>(target, &MainPage::AppBarButtonAndroid_Click);
        break;
    case 37:
        AppBarButtonHelp = helpButtonFrom(target);
        break;
    default:
        break;
    }
    // Set by the first call already, whatever its id, so true does not mean that all elements are
    // bound.
    _contentLoaded = true;
}

bool MainPage::isConnected() const {
    // The client is null early in the constructor and again at the end of the destructor; both
    // count as not connected.
    return bluetoothService && bluetoothService->DeviceStatus() == Status::Connected;
}

QUrl MainPage::placeholderUri(const QUrl& baseUri) {
    // The leading slash makes this replace the base's whole path, so the folder the page was
    // loaded from does not matter.
    return baseUri.resolved(QUrl(QStringLiteral("/Assets/LargeTile.scale-100.png")));
}

void MainPage::OnNavigatedTo(const platform::NavigationEventArgs&) {
    // Supplies what a list row shows, by Qt role. It captures nothing, so it does not depend on
    // the page's lifetime. A null item, or a role not handled here, yields an empty value.
    auto present = [](const std::shared_ptr<DeviceDisplayItem>& item, int role) -> QVariant {
        if (!item)
            return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            // A local copy: the clean-up below changes only what is shown, not the item's own
            // name.
            QString name = item->Name();
            // The peer names itself: keep its text on one line.
            for (QChar& c : name) {
                if (c.category() == QChar::Other_Control)
                    c = QLatin1Char(' ');
            }
            // Caps the length a peer can put on screen. A name of 1500 characters shows 1024 in
            // the row and 256 in the tooltip; shorter names pass whole.
            return role == Qt::ToolTipRole ? name.left(256) : name.left(1024);
        }
        if (role == Qt::DecorationRole && item->GlyphBitmapImage())
            return item->GlyphBitmapImage()->pixmap();
        return {};
    };
    resultCollection = std::make_unique<DeviceCollection>(present);
    // The cast decides the type stored in the variant: readers must ask for a QObject pointer, not
    // for a MainPage pointer.
    setDataContext(QVariant::fromValue(static_cast<QObject*>(this)));
}

// Discovery stops before the link is dropped, and the client is kept, since only the destructor
// destroys it.
void MainPage::OnNavigatedFrom(const platform::NavigationEventArgs&) {
    StackPanelListDevices->setVisible(false);
    StopWatcher();
    if (bluetoothService)
        bluetoothService->Disconnect();
}

void MainPage::BluetoothService_ServiceEvent(BluetoothService*,
                                             const BluetoothServiceEventArgs& e) {
    guarded("link event", [&] {
        TextBlockStatus->setText(QString::fromStdString(e.Message));
        // Only Connected clears the picture, making room for frames. Every other status, an
        // intermediate one included, puts the placeholder back.
        if (e.Status == Status::Connected) {
            ImagePreview->setSource(nullptr);
        } else {
            auto placeholder = std::make_shared<platform::BitmapImage>();
            placeholder->setUriSource(placeholderUri(BaseUri()));
            ImagePreview->setSource(placeholder);
        }
        // While a recording runs, the event's text stays and no restore is started. The test is
        // made when the event arrives, so a timer already running still restores the line.
        if (!AppShared::VideoRecording)
            updateUiStatus();
    });
}

void MainPage::updateUiStatus() {
    guarded("status restore", [&] {
        QPointer<MainPage> self(this);
        // The timer is not kept and so cannot be cancelled; the weak pointer covers a page that
        // ends within the 2 s. Several events may each start one, which does no harm because
        // restoreStatus reads the state at the time it runs.
        platform::ThreadPoolTimer::CreateTimer(
            [self](platform::ThreadPoolTimer&) {
                auto restore = [self] {
                    if (self)
                        self->restoreStatus();
                };
                // Posts through the static dispatcher, since the page may be gone when the timer
                // fires. The weak pointer is tested only in the posted body, on the UI thread.
                platform::CoreDispatcher::ui().post(CoreDispatcherPriority::High,
                                                    std::move(restore));
            },
            2000ms);
    });
}

void MainPage::restoreStatus() {
    drawFocusingCircles();
    // A link that reports Connected but has no device falls through to "Not connected", because
    // there is no name to show.
    if (isConnected() && bluetoothService->Device())
        TextBlockStatus->setText(QStringLiteral("Connected to ") +
                                 bluetoothService->Device()->Name);
    else
        TextBlockStatus->setText(QStringLiteral("Not connected"));
}

void MainPage::AppBarButtonDisconnect_Click() {
    guarded("disconnect", [&] {
        StackPanelListDevices->setVisible(false);
        StopWatcher();
        if (bluetoothService)
            bluetoothService->Disconnect();
    });
}

void MainPage::ListViewDevices_SelectionChanged() {
    guarded("selection", [&] {
        if (!bluetoothService)
            return;
        const QVariant selected = ListViewDevices->SelectedItem();
        // Losing the selection must also clear the client's device, or a later double tap would
        // connect to one no longer selected.
        if (!selected.isValid()) {
            bluetoothService->setDeviceItem(nullptr);
            return;
        }
        // For a wrong type, value() would return a null pointer, which looks just like a cleared
        // selection. Throwing gets it logged by guarded and leaves the client's device unchanged.
        if (!selected.canConvert<std::shared_ptr<DeviceDisplayItem>>())
            throw std::runtime_error("the selected item is not a device");
        bluetoothService->setDeviceItem(selected.value<std::shared_ptr<DeviceDisplayItem>>());
    });
}

void MainPage::ListViewDevices_DoubleTapped() {
    guarded("double tap", [&] {
        StackPanelListDevices->setVisible(false);
        StopWatcher();
        // The device is the one stored by the last selection change; without one, no connection is
        // attempted.
        if (bluetoothService && bluetoothService->DeviceItem())
            bluetoothService->Connect(bluetoothService->DeviceItem());
        if (Current)
            Current->NotifyUser(QStringLiteral("Connecting remote camera..."),
                                NotifyType::StatusMessage);
    });
}

void MainPage::App_Suspending() {
    if (Current)
        Current->NotifyUser(QStringLiteral("App suspension disconnects"),
                            NotifyType::StatusMessage);
    StopWatcher();
}

void MainPage::ResetMainUI() {
    StopWatcher();
}

// Shows the message on the newest page, which need not be this one, and stops this page's
// discovery. The client is not touched here.
void MainPage::Disconnect(const QString& message) {
    if (Current)
        Current->NotifyUser(message, NotifyType::StatusMessage);
    StopWatcher();
}

void MainPage::AppBarButtonAndroid_Click() {
    guarded("info", [&] { StackPanelAppInfo->setVisible(true); });
}

void MainPage::ButtonCloseInfo_Click() {
    StackPanelAppInfo->setVisible(false);
}

} // namespace pivora
