// The remote page's command buttons, its preview display and touch focus.
#include "app/Guarded.h"
#include "app/MainPage.h"
#include "platform/ui/FontIcon.h"
#include "platform/ui/Image.h"
#include "platform/ui/Viewbox.h"
#include "platform/ui/Window.h"
#include "protocol/AppShared.h"
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/TouchFocusLine.h"

#include <QLocale>

namespace pivora {

using Type = CommandData::CommandType;
using Name = CommandData::CommandName;
using Mode = CommandData::CommandMode;
using Value = CommandData::CommonCommandValue;
using Code = CommandData::ResponseCode;
using TouchMode = BluetoothServiceEnum::TouchFocusMode;

namespace {

// Outgoing commands carry response code NONE. The common value stays NONE too unless the action is
// named there, as the shutter does with START while its text value is "none".
CommandData request(Type type, Name name, Mode mode, std::string value,
                    Value common = Value::NONE) {
    return CommandData(type, name, mode, std::move(value), common, Code::NONE);
}

// The width travels as decimal text and no height goes with it.
CommandData previewSize(const char* width) {
    return request(Type::PREVIEW, Name::PREVIEW_INFO, Mode::REQUEST_CHANGE, width);
}

} // namespace

// A command that cannot be turned into a line is dropped without notice. The connection is not
// tested here, so the button handlers check isConnected() before they call this.
void MainPage::sendCommand(CommandData command) {
    const auto line = BluetoothServiceHelper::BuildRemoteCommand(command);
    if (!line)
        return;
    bluetoothService->SendData(QByteArray::fromStdString(*line));
}

void MainPage::setShutterSymbol(platform::Symbol symbol) {
    ViewBoxStart->setChild(new platform::SymbolIcon(symbol));
}

// The icon and cameraMode change even without a connection, because ButtonStart_Click later
// decides by cameraMode; only the command needs the link.
void MainPage::ButtonCamera_Click() {
    guarded("photo mode", [&] {
        setShutterSymbol(platform::Symbol::Camera);
        cameraMode = BluetoothServiceEnum::CameraMode::PHOTO;
        if (isConnected())
            sendCommand(request(Type::CAMERA_PARAM, Name::PARAM_CAPTURE_MODE, Mode::REQUEST_CHANGE,
                                "photo"));
        updateUiStatus();
    });
}

void MainPage::ButtonVideo_Click() {
    guarded("video mode", [&] {
        setShutterSymbol(platform::Symbol::Video);
        cameraMode = BluetoothServiceEnum::CameraMode::VIDEO;
        if (isConnected())
            sendCommand(request(Type::CAMERA_PARAM, Name::PARAM_CAPTURE_MODE, Mode::REQUEST_CHANGE,
                                "video"));
    });
}

// Photo, recording start and recording stop all send the same START command, so the page tells
// start from stop by flipping AppShared::VideoRecording. In video mode the first press turns it
// from false to true and shows Stop; the second turns it back and shows Video.
void MainPage::ButtonStart_Click() {
    guarded("shutter", [&] {
        // Leaving before anything changes keeps the recording flag and the icon as they were when
        // no command can go out.
        if (!isConnected())
            return;
        sendCommand(request(Type::CAMERA_ACTION, Name::CAMERA_ACTION_CAPTURE, Mode::REQUEST_ACTION,
                            "none", Value::START));
        if (cameraMode == BluetoothServiceEnum::CameraMode::VIDEO) {
            AppShared::VideoRecording = !AppShared::VideoRecording;
            if (AppShared::VideoRecording) {
                setShutterSymbol(platform::Symbol::Stop);
            } else {
                // The status refresh comes first so that the Video icon set after it is the one
                // that stays.
                updateUiStatus();
                setShutterSymbol(platform::Symbol::Video);
            }
        } else {
            NotifyUser(QStringLiteral("Taking photo..."), NotifyType::StatusMessage);
        }
    });
}

void MainPage::ButtonFlash_Click() {
    guarded("torch", [&] {
        // Only OFF leads to TORCH; whatever other value flashMode holds goes back to OFF.
        flashMode = flashMode == BluetoothServiceEnum::FlashMode::OFF
                        ? BluetoothServiceEnum::FlashMode::TORCH
                        : BluetoothServiceEnum::FlashMode::OFF;
        FontIconFlash->setGlyph(flashMode == BluetoothServiceEnum::FlashMode::OFF
                                    ? platform::Glyph::FlashOff
                                    : platform::Glyph::FlashOn);
        // The enumerator's number is sent as text, so renumbering FlashMode would change what goes
        // over the link. The mode and glyph above have already changed, connected or not.
        if (isConnected())
            sendCommand(request(Type::CAMERA_PARAM, Name::PARAM_FLASH, Mode::REQUEST_CHANGE,
                                std::to_string(int(flashMode))));
    });
}

// The three size handlers only send a request and keep no width on the page.
void MainPage::RadioLow_Click() {
    guarded("preview size", [&] {
        if (isConnected())
            sendCommand(previewSize("320"));
    });
}

void MainPage::RadioMedium_Click() {
    guarded("preview size", [&] {
        if (isConnected())
            sendCommand(previewSize("480"));
    });
}

void MainPage::RadioHigh_Click() {
    guarded("preview size", [&] {
        if (isConnected())
            sendCommand(previewSize("1024"));
    });
}

void MainPage::ButtonRotate_Click() {
    // Rotation is a process-wide flag on this side; no command is sent for it.
    guarded("rotate", [] { AppShared::PreviewRotate = !AppShared::PreviewRotate; });
}

// Runs for each preview event. An empty canvas while focus is on means the circles are missing, so
// they are drawn again; once drawn, the canvas holds two children and later frames skip this.
void MainPage::PreviewImageData_PreviewEvent(const PreviewImageData::PreviewEventArgs& e) {
    guarded("preview", [&] {
        if (CanvasFocus->Children().Size() == 0 && focusMode == TouchMode::On)
            drawFocusingCircles();
        // An event without an image leaves the last picture showing.
        if (e.PreviewImage)
            ImagePreview->setSource(e.PreviewImage);
    });
}

// The point is in the preview control's own coordinates, so the control's width and height go into
// the line with it. The decimal separator comes from the current default locale, so 0.5 may be
// written with a comma.
void MainPage::sendFocusLine(double x, double y, TouchMode mode) {
    const std::string separator = QLocale().decimalPoint().toStdString();
    const std::string line =
        TouchFocusLine::Build(x, y, ImagePreview->Width(), ImagePreview->Height(), mode, separator);
    bluetoothService->SendData(QByteArray::fromStdString(line));
}

// Clearing before drawing makes this both the eraser and the mover: with focus off the canvas
// stays empty, and with focus on the circles appear once at the latest focusX and focusY.
void MainPage::drawFocusingCircles() {
    guarded("focus circles", [&] {
        CanvasFocus->Children().Clear();
        if (focusMode == TouchMode::Off)
            return;
        // The ellipses are built on first use and kept in members, so later calls only move them
        // and put them back on the canvas.
        if (!ellipseOutter) {
            ellipseOutter = std::make_shared<platform::Ellipse>();
            ellipseOutter->setStroke(std::make_shared<platform::SolidColorBrush>(Qt::white));
            ellipseOutter->setStrokeThickness(4);
            ellipseOutter->setWidth(60);
            ellipseOutter->setHeight(60);
        }
        if (!ellipseInner) {
            ellipseInner = std::make_shared<platform::Ellipse>();
            ellipseInner->setStroke(std::make_shared<platform::SolidColorBrush>(Qt::white));
            ellipseInner->setStrokeThickness(2);
            ellipseInner->setWidth(30);
            ellipseInner->setHeight(30);
        }
        // The canvas places a shape by its top left corner, so half its size is taken off to
        // centre it. For focus at 240, 180 the 60 wide circle starts at 210, 150 and the 30 wide
        // one at 225, 165. These offsets must follow any change of the sizes above.
        platform::Canvas::SetLeft(*ellipseOutter, focusX - 30);
        platform::Canvas::SetTop(*ellipseOutter, focusY - 30);
        CanvasFocus->Children().Append(ellipseOutter);
        platform::Canvas::SetLeft(*ellipseInner, focusX - 15);
        platform::Canvas::SetTop(*ellipseInner, focusY - 15);
        CanvasFocus->Children().Append(ellipseInner);
    });
}

// Switching focus on only puts the circles at a starting point; a focus line with mode On goes out
// at the first tap. Switching it off clears the canvas and sends the line itself.
void MainPage::ButtonFocus_Click() {
    guarded("focus button", [&] {
        if (focusMode == TouchMode::Off) {
            focusX = 240.0;
            focusY = 180.0;
            focusMode = TouchMode::On;
        } else {
            focusMode = TouchMode::Off;
        }
        drawFocusingCircles();
        // The Off line carries the preview's centre: for a 640 by 480 control that is 320, 240.
        if (focusMode == TouchMode::Off)
            sendFocusLine(ImagePreview->Width() * 0.5, ImagePreview->Height() * 0.5,
                          TouchMode::Off);
    });
}

// The tapped point is stored even while focus is off, but then drawing only clears the canvas, and
// ButtonFocus_Click sets its own starting point when it turns focus on.
void MainPage::ImagePreview_Tapped(QPointF position) {
    guarded("tap", [&] {
        focusX = position.x();
        focusY = position.y();
        drawFocusingCircles();
        // This check follows the drawing, so the circles move to the tap even when there is no
        // connection to send it over.
        if (focusMode == TouchMode::Off || !isConnected())
            return;
        sendFocusLine(focusX, focusY, TouchMode::On);
    });
}

void MainPage::ImagePreview_PointerEntered() {
    if (focusMode == TouchMode::On)
        platform::Window::Current().coreWindow().setPointerCursor(
            platform::CoreCursor(platform::CoreCursorType::Hand, 1));
}

// The arrow is restored whatever the focus mode is, since focus may have been switched off while
// the pointer was still over the preview and showing the hand.
void MainPage::ImagePreview_PointerExited() {
    platform::Window::Current().coreWindow().setPointerCursor(
        platform::CoreCursor(platform::CoreCursorType::Arrow, 1));
}

} // namespace pivora
