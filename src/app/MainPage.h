// The remote-mode page: device discovery, the connection to the phone's camera, its preview with
// touch focus, the command buttons and the status line. UI thread only (the watcher and timer
// callbacks only post here). The frame owns the page; the page owns its client, preview data,
// watcher and device list. The focus point and circles outlive every page.
#pragma once

#include "app/ModePage.h"
#include "imaging/PreviewImageData.h"
#include "link/BluetoothService.h"
#include "link/DeviceDisplayItem.h"
#include "platform/devices/DeviceWatcher.h"
#include "platform/runtime/Async.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/ObservableCollection.h"
#include "platform/ui/SymbolIcon.h"
#include "protocol/BluetoothServiceEnum.h"

#include <QPointer>
#include <memory>

class QLabel;
class QRadioButton;
class QToolButton;

namespace pivora::platform {
// The header holds only pointers to these, so declarations are enough; a source file that uses
// their members must include their headers, as MainPage.cpp does.
class FontIcon;
class Image;
class ListView;
class Viewbox;
} // namespace pivora::platform

namespace pivora {

using DeviceCollection = platform::ObservableCollection<std::shared_ptr<DeviceDisplayItem>>;

// Its event handlers capture the bare page pointer, so the page must outlive the client and image
// data it owns. Work that can finish after the page, such as the status timer, has to hold a weak
// pointer instead.
class MainPage : public ModePage {
    Q_OBJECT
public:
    MainPage();
    ~MainPage() override;

    // Weak, so it does not keep a page alive: test it before use, since it is null before the
    // first page and after the newest one is destroyed.
    static inline QPointer<MainPage> Current;

    void Connect(int connectionId, QObject* target) override;

    // Unused by the page itself.
    void App_Suspending();
    void ResetMainUI();
    void Disconnect(const QString& message);

    // This pointer and the three below are borrowed: the page keeps ownership, and they dangle
    // once it ends or replaces the object.
    BluetoothService* service() const { return bluetoothService.get(); }
    PreviewImageData* imageData() const { return previewImageData.get(); }
    // Null until OnNavigatedTo has run, and a new navigation to the page replaces the list, so do
    // not store the pointer.
    DeviceCollection* ResultCollection() const { return resultCollection.get(); }
    // May be null: no watcher exists on a newly built page.
    platform::DeviceWatcher* watcher() const { return deviceWatcher.get(); }
    BluetoothServiceEnum::CameraMode CameraMode() const { return cameraMode; }
    BluetoothServiceEnum::FlashMode FlashMode() const { return flashMode; }
    BluetoothServiceEnum::TouchFocusMode FocusMode() const { return focusMode; }
    static QPointF focusPoint() { return {focusX, focusY}; }
    static const std::shared_ptr<platform::Ellipse>& outerCircle() { return ellipseOutter; }
    static const std::shared_ptr<platform::Ellipse>& innerCircle() { return ellipseInner; }
    // The placeholder the preview shows while not connected.
    static QUrl placeholderUri(const QUrl& baseUri);

protected:
    void OnNavigatedTo(const platform::NavigationEventArgs& e) override;
    void OnNavigatedFrom(const platform::NavigationEventArgs& e) override;

private:
    bool isConnected() const;

    // Link events and the status line.
    void BluetoothService_ServiceEvent(BluetoothService* sender,
                                       const BluetoothServiceEventArgs& e);
    void updateUiStatus();
    // Rebuilds the line from the link's state at the time of the call, and redraws the focus
    // circles too.
    void restoreStatus();
    void AppBarButtonDisconnect_Click();
    void ListViewDevices_SelectionChanged();
    void ListViewDevices_DoubleTapped();

    // Discovery.
    void AppBarButtonConnect_Click();
    void PrepareDeviceWather();
    void StartUnpairedDeviceWatcher();
    // Called from several paths that can follow one another, such as the disconnect button and
    // then leaving the page. It must therefore cope with having no watcher and with being called
    // twice.
    void StopWatcher();

    // Commands and preview.
    void sendCommand(CommandData command);
    void setShutterSymbol(platform::Symbol symbol);
    void ButtonCamera_Click();
    void ButtonVideo_Click();
    void ButtonStart_Click();
    void ButtonFlash_Click();
    void RadioLow_Click();
    void RadioMedium_Click();
    void RadioHigh_Click();
    void ButtonRotate_Click();
    void PreviewImageData_PreviewEvent(const PreviewImageData::PreviewEventArgs& e);

    // Touch focus.
    void sendFocusLine(double x, double y, BluetoothServiceEnum::TouchFocusMode mode);
    void drawFocusingCircles();
    void ButtonFocus_Click();
    void ImagePreview_Tapped(QPointF position);
    void ImagePreview_PointerEntered();
    void ImagePreview_PointerExited();

    // Chrome.
    void AppBarButtonAndroid_Click();
    void ButtonCloseInfo_Click();

    // Declared before the image data, so default member destruction would destroy the image data
    // first, while the client still points to it. The destructor therefore resets the client
    // explicitly; keep that step or swap the two members.
    std::unique_ptr<BluetoothService> bluetoothService;
    std::unique_ptr<PreviewImageData> previewImageData;
    // These three modes are the page's own starting values and begin anew with each page, unlike
    // the static focus point below.
    BluetoothServiceEnum::CameraMode cameraMode = BluetoothServiceEnum::CameraMode::PHOTO;
    BluetoothServiceEnum::FlashMode flashMode = BluetoothServiceEnum::FlashMode::OFF;
    BluetoothServiceEnum::TouchFocusMode focusMode = BluetoothServiceEnum::TouchFocusMode::On;
    std::unique_ptr<DeviceCollection> resultCollection;
    // Its thread feeds the list above, so it has to end first. The declaration order gives that
    // too, but the destructor does it explicitly, before the client goes.
    std::unique_ptr<platform::DeviceWatcher> deviceWatcher;
    // Bumped for each watcher started: a body posted by an older watcher finds it changed and
    // leaves the newer discovery's list alone.
    quint64 watcherGeneration = 0;

    // The element pointers from here on are filled by Connect and are null until their id has been
    // bound. The page does not delete them through these members. Much of the code uses them
    // unchecked, so an element removed from the markup needs its uses removed as well.
    platform::Canvas* CanvasPreview = nullptr;
    QWidget* StackPanelListDevices = nullptr;
    QWidget* StackPanelAppInfo = nullptr;
    QAbstractButton* ButtonPrivacy = nullptr;
    QAbstractButton* ButtonCloseInfo = nullptr;
    platform::ListView* ListViewDevices = nullptr;
    QLabel* TextBlockAppInfo = nullptr;
    QRadioButton* RadioLow = nullptr;
    QRadioButton* RadioMedium = nullptr;
    QRadioButton* RadioHigh = nullptr;
    QAbstractButton* ButtonRotate = nullptr;
    platform::FontIcon* FontIconRotate = nullptr;
    QWidget* GridCommandButton = nullptr;
    QAbstractButton* ButtonStart = nullptr;
    QAbstractButton* ButtonFlash = nullptr;
    QAbstractButton* ButtonFocus = nullptr;
    platform::FontIcon* FontIconFocus = nullptr;
    platform::FontIcon* FontIconFlash = nullptr;
    platform::Viewbox* ViewBoxStart = nullptr;
    platform::SymbolIcon* SymbolIconStart = nullptr;
    QAbstractButton* ButtonCamera = nullptr;
    QAbstractButton* ButtonVideo = nullptr;
    platform::SymbolIcon* SymbolIconVideo = nullptr;
    platform::SymbolIcon* SymbolIconCamera = nullptr;
    QLabel* TextBlockStatus = nullptr;
    platform::Image* ImagePreview = nullptr;
    platform::Canvas* CanvasFocus = nullptr;
    QToolButton* AppBarButtonMode = nullptr;
    QToolButton* AppBarButtonConnect = nullptr;
    QToolButton* AppBarButtonDisconnect = nullptr;
    QAction* MenuCameraMode = nullptr;
    QAction* MenuRemoteMode = nullptr;
    QToolButton* AppBarButtonAndroid = nullptr;
    QToolButton* AppBarButtonHelp = nullptr;

    // Both circles start out null, so code that uses them before they are first created must
    // check.
    static inline std::shared_ptr<platform::Ellipse> ellipseOutter;
    static inline std::shared_ptr<platform::Ellipse> ellipseInner;
    // Shared by all pages: the first starts at (240, 180), and a later one starts from the last
    // point set. Plain doubles suffice because only the UI thread uses them.
    static inline double focusX = 240.0;
    static inline double focusY = 180.0;

    // Declared last, so it would also be the first member destroyed; the destructor invalidates it
    // even earlier, before it resets the watcher and client.
    platform::LifetimeGuard lifetime;
};

} // namespace pivora
