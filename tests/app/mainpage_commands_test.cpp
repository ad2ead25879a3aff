// The remote page's command buttons, byte for byte at the phone, with and without a link; the
// shutter's video toggling, the flash glyphs, rotate, and the preview frames the page shows.
#include "MainPageFixture.h"
#include "protocol/AppShared.h"

#include <QRadioButton>

using namespace pivora;
using namespace pivora::test;
using platform::Symbol;

namespace {

using MainPageCommands = MainPageTest;

const QByteArray kPhotoMode = "2001:::3011:::1001:::photo:::-100003:::4000:::\r\n";
const QByteArray kVideoMode = "2001:::3011:::1001:::video:::-100003:::4000:::\r\n";
const QByteArray kShutter = "2002:::3005:::1002:::none:::-100007:::4000:::\r\n";
const QByteArray kTorchOn = "2001:::3026:::1001:::2:::-100003:::4000:::\r\n";
const QByteArray kTorchOff = "2001:::3026:::1001:::0:::-100003:::4000:::\r\n";

struct ButtonRow {
    const char* button;
    QByteArray sent;
};

// Pressed in this order on a fresh page: the shutter in photo mode, the torch off before.
const ButtonRow kButtons[] = {
    {"ButtonCamera", kPhotoMode},
    {"ButtonStart", kShutter},
    {"ButtonVideo", kVideoMode},
    {"ButtonFlash", kTorchOn},
    {"RadioLow", "2008:::3047:::1001:::320:::-100003:::4000:::\r\n"},
    {"RadioMedium", "2008:::3047:::1001:::480:::-100003:::4000:::\r\n"},
    {"RadioHigh", "2008:::3047:::1001:::1024:::-100003:::4000:::\r\n"},
    {"ButtonRotate", ""},
};

const QString kRestored = QStringLiteral("Connected to Phone");

} // namespace

TEST_F(MainPageCommands, EveryButtonSendsItsCommandWhileConnected) {
    connectPhone();
    for (const ButtonRow& row : kButtons) {
        SCOPED_TRACE(row.button);
        click(row.button);
        EXPECT_EQ(phoneReceived(), row.sent);
    }
    // The torch's second press turns it off again.
    click("ButtonFlash");
    EXPECT_EQ(phoneReceived(), kTorchOff);
}

// The page tests the client's status at the click, not only the open stream: with the link up
// but the status not Connected, nothing is sent.
TEST_F(MainPageCommands, NothingIsSentUnlessTheStatusIsConnected) {
    connectPhone();
    page->service()->setDeviceStatus(Status::None);
    for (const ButtonRow& row : kButtons) {
        SCOPED_TRACE(row.button);
        click(row.button);
    }
    EXPECT_EQ(phoneReceived(), QByteArray());
    // The controls changed all the same, except the shutter's effects.
    EXPECT_EQ(page->FlashMode(), BluetoothServiceEnum::FlashMode::TORCH);
    EXPECT_EQ(page->CameraMode(), BluetoothServiceEnum::CameraMode::VIDEO);
    EXPECT_FALSE(AppShared::VideoRecording);
    EXPECT_EQ(shutterSymbol(), Symbol::Video);

    // A change made while disconnected is not sent later.
    page->service()->setDeviceStatus(Status::Connected);
    spinFor(200ms);
    EXPECT_EQ(phoneReceived(), QByteArray());
}

TEST_F(MainPageCommands, WithoutALinkTheModeButtonsChangeOnlyThePage) {
    EXPECT_EQ(shutterSymbol(), Symbol::Camera);
    click("ButtonVideo");
    EXPECT_EQ(shutterSymbol(), Symbol::Video);
    EXPECT_EQ(page->CameraMode(), BluetoothServiceEnum::CameraMode::VIDEO);
    EXPECT_EQ(status(), QStringLiteral("Not connected"));

    // The shutter does nothing at all.
    page->NotifyUser(QStringLiteral("marker"), MainPage::NotifyType::StatusMessage);
    click("ButtonStart");
    EXPECT_EQ(shutterSymbol(), Symbol::Video);
    EXPECT_FALSE(AppShared::VideoRecording);
    EXPECT_EQ(status(), QStringLiteral("marker"));

    // The photo button restores the status line 2 s later, connected or not.
    click("ButtonCamera");
    EXPECT_EQ(shutterSymbol(), Symbol::Camera);
    EXPECT_EQ(page->CameraMode(), BluetoothServiceEnum::CameraMode::PHOTO);
    EXPECT_EQ(status(), QStringLiteral("marker"));
    clock.advance(2s);
    ASSERT_EQ(status(), QStringLiteral("Not connected"));
}

TEST_F(MainPageCommands, FlashGlyphFollowsTheTorchConnectedOrNot) {
    EXPECT_EQ(flashGlyph(), QString(QChar(0xEC8A)));
    click("ButtonFlash");
    EXPECT_EQ(flashGlyph(), QString(QChar(0xE754)));
    EXPECT_EQ(page->FlashMode(), BluetoothServiceEnum::FlashMode::TORCH);
    click("ButtonFlash");
    EXPECT_EQ(flashGlyph(), QString(QChar(0xEC8A)));
    EXPECT_EQ(page->FlashMode(), BluetoothServiceEnum::FlashMode::OFF);
}

TEST_F(MainPageCommands, ShutterInVideoModeTogglesTheRecording) {
    connectPhone();
    clock.advance(2s);
    ASSERT_EQ(status(), kRestored);
    click("ButtonVideo");
    EXPECT_EQ(phoneReceived(), kVideoMode);

    click("ButtonStart");
    EXPECT_EQ(phoneReceived(), kShutter);
    EXPECT_TRUE(AppShared::VideoRecording);
    EXPECT_EQ(shutterSymbol(), Symbol::Stop);

    // While recording, an event's text stays.
    peer().send(statusLine("00:01"));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("00:01"); }));

    click("ButtonStart");
    EXPECT_EQ(phoneReceived(), kShutter);
    EXPECT_FALSE(AppShared::VideoRecording);
    EXPECT_EQ(shutterSymbol(), Symbol::Video);
    EXPECT_EQ(status(), QStringLiteral("00:01"));
    clock.advance(2s);
    ASSERT_EQ(status(), kRestored);
}

TEST_F(MainPageCommands, PhotoModeWhileRecordingKeepsTheFlagAndTakesAPhotoNext) {
    connectPhone();
    click("ButtonVideo");
    click("ButtonStart");
    ASSERT_TRUE(AppShared::VideoRecording);
    phoneReceived();

    click("ButtonCamera");
    EXPECT_EQ(shutterSymbol(), Symbol::Camera);
    EXPECT_EQ(page->CameraMode(), BluetoothServiceEnum::CameraMode::PHOTO);
    EXPECT_TRUE(AppShared::VideoRecording);
    click("ButtonStart");
    EXPECT_EQ(status(), QStringLiteral("Taking photo..."));
    EXPECT_TRUE(AppShared::VideoRecording);
    EXPECT_EQ(shutterSymbol(), Symbol::Camera);
    EXPECT_EQ(phoneReceived(), kPhotoMode + kShutter);
}

TEST_F(MainPageCommands, PreviewFramesAreShownWithTheCirclesFromTheFirst) {
    connectPhone();
    EXPECT_EQ(image()->Source(), nullptr);
    EXPECT_EQ(focusCanvas()->Children().Size(), 0);

    peer().send(frameMessage(jpeg({640, 480}, Qt::red), 640, 480));
    ASSERT_TRUE(waitUntil([&] { return image()->Source() != nullptr; }));
    const QImage shown = image()->Source()->image();
    EXPECT_EQ(shown.size(), QSize(640, 480));
    EXPECT_GT(qRed(shown.pixel(320, 240)), 200);
    EXPECT_LT(qGreen(shown.pixel(320, 240)), 60);
    // Before the status restore could have drawn them.
    EXPECT_EQ(status(), QStringLiteral("Connected to: Phone"));
    ASSERT_EQ(focusCanvas()->Children().Size(), 2);
    EXPECT_EQ(platform::Canvas::GetLeft(*focusCanvas()->Children().at(0)), 210);
    EXPECT_EQ(platform::Canvas::GetTop(*focusCanvas()->Children().at(0)), 150);

    // Later frames reload the same bitmap.
    const auto bitmap = image()->Source();
    peer().send(frameMessage(jpeg({640, 480}, Qt::blue), 640, 480));
    ASSERT_TRUE(waitUntil([&] { return qBlue(image()->Source()->image().pixel(320, 240)) > 200; }));
    EXPECT_EQ(image()->Source(), bitmap);

    // Rotate sends nothing and shows from the next frame on, a quarter turn counter-clockwise
    // at the announced size: the left half ends at the bottom.
    QImage halves(480, 480, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 240; ++x)
            halves.setPixel(x, y, qRgb(255, 0, 0));
    click("ButtonRotate");
    EXPECT_TRUE(AppShared::PreviewRotate);
    EXPECT_GT(qBlue(image()->Source()->image().pixel(320, 240)), 200);
    peer().send(frameMessage(jpeg(halves), 480, 480));
    ASSERT_TRUE(waitUntil([&] { return image()->Source()->image().size() == QSize(480, 480); }));
    const QImage turned = image()->Source()->image();
    EXPECT_GT(qRed(turned.pixel(240, 400)), 200);
    EXPECT_GT(qBlue(turned.pixel(240, 80)), 200);
    EXPECT_EQ(phoneReceived(), QByteArray());

    click("ButtonRotate");
    EXPECT_FALSE(AppShared::PreviewRotate);
    // Away from row 240, where the turned frame's halves meet.
    peer().send(frameMessage(jpeg(halves), 480, 480));
    ASSERT_TRUE(waitUntil([&] { return qRed(image()->Source()->image().pixel(80, 120)) > 200; }));
    EXPECT_GT(qBlue(image()->Source()->image().pixel(400, 120)), 200);
}

TEST_F(MainPageCommands, PreviewEventWithoutAnImageKeepsTheSourceAndStillDrawsTheCircles) {
    const auto before = image()->Source();
    page->imageData()->PreviewEvent.invoke(page->imageData(),
                                           PreviewImageData::PreviewEventArgs(nullptr));
    EXPECT_EQ(image()->Source(), before);
    EXPECT_EQ(focusCanvas()->Children().Size(), 2);

    // With touch focus off the canvas stays empty.
    click("ButtonFocus");
    page->imageData()->PreviewEvent.invoke(page->imageData(),
                                           PreviewImageData::PreviewEventArgs(nullptr));
    EXPECT_EQ(focusCanvas()->Children().Size(), 0);
}
// From the keyboard: arrows move the size choice and send it, Space presses the shutter.
TEST_F(MainPageCommands, KeyboardDrivesTheButtonsToo) {
    connectPhone();
    auto* medium = child<QRadioButton>("RadioMedium");
    medium->setFocus();
    QTest::keyClick(medium, Qt::Key_Right);
    EXPECT_TRUE(child<QRadioButton>("RadioHigh")->isChecked());
    QTest::keyClick(child<QRadioButton>("RadioHigh"), Qt::Key_Left);
    EXPECT_TRUE(medium->isChecked());
    EXPECT_EQ(phoneReceived(), "2008:::3047:::1001:::1024:::-100003:::4000:::\r\n"
                               "2008:::3047:::1001:::480:::-100003:::4000:::\r\n");
    auto* shutter = child<QAbstractButton>("ButtonStart");
    shutter->setFocus();
    QTest::keyClick(shutter, Qt::Key_Space);
    EXPECT_EQ(phoneReceived(), kShutter);
    EXPECT_EQ(status(), QStringLiteral("Taking photo..."));
}
