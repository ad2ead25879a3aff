// The camera-mode page: the PC's camera serves a phone over the link. It starts the server at
// once and the camera 2 s later, streams preview frames while a phone is connected, obeys the
// phone's shutter and capture-mode commands, has its own photo and video buttons, and reloads
// itself after a lost link. UI thread, except the server's link and action handlers, which run
// on its pool thread and only read state, set the capture mode and post here. The frame owns
// the page; the page owns its previewer and server.
#pragma once

#include "app/ModePage.h"
#include "camera/MediaCapturePreviewer.h"
#include "link/BluetoothServiceServer.h"
#include "platform/runtime/ThreadPoolTimer.h"
#include "platform/ui/MessageDialog.h"
#include "protocol/BluetoothServiceEnum.h"

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <qcorotask.h>
#include <stop_token>

class QLabel;
class QToolButton;

namespace pivora::platform {
class Canvas;
class CaptureElement;
class SymbolIcon;
} // namespace pivora::platform

namespace pivora {

class CameraModePage : public ModePage {
    Q_OBJECT
public:
    CameraModePage();
    ~CameraModePage() override;

    // The newest camera page; the previewer's error texts reach its status line.
    static inline QPointer<CameraModePage> Current;

    void Connect(int connectionId, QObject* target) override;

    BluetoothServiceServer* server() const { return bluetoothService.get(); }
    MediaCapturePreviewer* previewer() const { return _previewer.get(); }
    BluetoothServiceEnum::CameraMode CameraMode() const { return cameraMode.load(); }

protected:
    void OnNavigatingFrom(platform::NavigatingCancelEventArgs& e) override;

private:
    // Camera start-up.
    void startCamera();
    QCoro::Task<> initializeCameraAsync();
    bool CheckIfStreamsAreIdentical();

    // Link events and leaving.
    void BluetoothService_ServiceEvent(BluetoothServiceServer* sender,
                                       const BluetoothServiceEventArgs& e);
    // False when the page began to end while it waited.
    bool runOnUiAndWait(std::function<void()> handler);
    void reload();
    QCoro::Task<> leaveAsync();

    // Phone actions and preview streaming.
    void BluetoothService_ActionEvent(BluetoothServiceServer* sender,
                                      const BluetoothServiceActionArgs& e);
    void postCapture(bool toggleRecording);
    QCoro::Task<> takePhotoAsync();
    QCoro::Task<> toggleRecordingAsync();
    void updateVideoSymbol();
    void Previewer_PreviewerEvent(MediaCapturePreviewer& sender,
                                  const MediaCapturePreviewer::PreviewerEventArgs& e);
    void sendMessageData(const QString& message);
    void sendPreviewData(const QByteArray& data, quint32 width, quint32 height);
    QCoro::Task<> sendPreviewDataAsync(QByteArray data, quint32 width, quint32 height);

    // Local capture.
    void ButtonCamera2_Click();
    void ButtonVideo2_Click();
    QCoro::Task<> localCaptureAsync(bool video);
    void showDialogMessage(const QString& message);
    static QCoro::Task<> showDialogAsync(QString message);
    static void CommandInvokedHandler(const platform::UICommand& command);

    // Chrome.
    void AppBarButtonAndroid2_Click();
    void ButtonCloseInfo2_Click();

    std::unique_ptr<BluetoothServiceServer> bluetoothService;
    // Written by the server's thread, read there and by the tests.
    std::atomic<BluetoothServiceEnum::CameraMode> cameraMode{
        BluetoothServiceEnum::CameraMode::PHOTO};
    std::unique_ptr<MediaCapturePreviewer> _previewer;
    // A phone's photo, and its recording start or stop, still running: set on the server's
    // thread, cleared here when it ends.
    std::atomic<bool> photoInFlight{false};
    std::atomic<bool> recordingInFlight{false};
    bool dataProcessing = false;
    int32_t statusSendingCount = 0;

    QWidget* GridMain = nullptr;
    platform::Canvas* CanvasPreview = nullptr;
    QWidget* StackPanelStatus = nullptr;
    QWidget* StackPanelAppInfo2 = nullptr;
    QAbstractButton* ButtonPrivacy2 = nullptr;
    QAbstractButton* ButtonCloseInfo2 = nullptr;
    QLabel* TextBlockAppInfo = nullptr;
    QAbstractButton* ButtonCamera2 = nullptr;
    QAbstractButton* ButtonVideo2 = nullptr;
    platform::SymbolIcon* SymbolIconVideo2 = nullptr;
    platform::SymbolIcon* SymbolIconCamera2 = nullptr;
    platform::CaptureElement* PreviewControl = nullptr;
    QLabel* TextBlockStatus2 = nullptr;
    QToolButton* AppBarButtonMode2 = nullptr;
    QAction* MenuCameraMode2 = nullptr;
    QAction* MenuRemoteMode2 = nullptr;
    QToolButton* AppBarButtonAndroid2 = nullptr;
    QToolButton* AppBarButtonHelp2 = nullptr;

    // Kept so that leaving the page within its first 2 s stops the camera from ever opening.
    std::shared_ptr<platform::ThreadPoolTimer> startTimer;
    // Set once the frame starts leaving the page; UI thread.
    bool leaving = false;
    // A start-up is between opening the camera and its outcome; UI thread.
    bool cameraStarting = false;
    // Requested as the page ends, which waits for the server's thread: that thread's wait for
    // the UI thread ends then.
    std::stop_source ending;
};

} // namespace pivora
