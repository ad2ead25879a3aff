// The remote page's touch focus: taps on the preview through the window, the two circles, the
// focus line at the phone, the focus button, and the pointer cursor over the preview.
#include "MainPageFixture.h"

#include <QApplication>
#include <QMouseEvent>

using namespace pivora;
using namespace pivora::test;
using platform::Canvas;
using platform::CoreCursorType;

namespace {

// In a maximised window with the preview at twice its declared size, where every point of the
// declared 480 x 360 falls on a whole pixel.
struct MainPageFocus : MainPageTest {
    void SetUp() override {
        MainPageTest::SetUp();
        showPreviewAt(2.0);
    }
};

using MainPageTapMapping = MainPageTest;

// The expected geometry of one circle: its left and top corner on the canvas, not its centre, with
// size as both width and height.
struct Circle {
    double left, top, size, thickness;
};

// Expects the outer circle as child 0 and the inner one as child 1. Both are centred on the focus
// point, so each corner is the point minus half the size. An ASSERT here leaves only this helper,
// and the calling test runs on.
void expectCircles(const Canvas& canvas, Circle outer, Circle inner) {
    ASSERT_EQ(canvas.Children().Size(), 2);
    const auto& o = *canvas.Children().at(0);
    const auto& i = *canvas.Children().at(1);
    for (const auto& [shape, want] : {std::pair{&o, outer}, std::pair{&i, inner}}) {
        EXPECT_EQ(Canvas::GetLeft(*shape), want.left);
        EXPECT_EQ(Canvas::GetTop(*shape), want.top);
        EXPECT_EQ(shape->Width(), want.size);
        EXPECT_EQ(shape->Height(), want.size);
        EXPECT_EQ(shape->StrokeThickness(), want.thickness);
        ASSERT_NE(shape->Stroke(), nullptr);
        EXPECT_EQ(shape->Stroke()->Color, QColor(Qt::white));
    }
    // Compares the brush pointers, since the two colours are equal.
    EXPECT_NE(o.Stroke(), i.Stroke()) << "each circle has a brush of its own";
}

CoreCursorType cursor() {
    return platform::Window::Current().coreWindow().PointerCursor().Type();
}

// The point in the line is the centre of the 480 x 360 preview, whatever was tapped before.
const QByteArray kFocusOff = "FOCUSING:::240:::180:::480:::360:::Off:::\r\n";

} // namespace

TEST_F(MainPageFocus, TapWhileConnectedMovesTheCirclesAndSendsTheLine) {
    connectPhone();
    EXPECT_EQ(image()->Width(), 480);
    EXPECT_EQ(image()->Height(), 360);
    tapPreview(QPoint(100, 50));
    // The tap at (100, 50) less 30 gives the outer corner (70, 20), and less 15 the inner corner
    // (85, 35).
    expectCircles(*focusCanvas(), {70, 20, 60, 4}, {85, 35, 30, 2});
    EXPECT_EQ(phoneReceived(), "FOCUSING:::100:::50:::480:::360:::On:::\r\n");
    EXPECT_EQ(MainPage::focusPoint(), QPointF(100, 50));

    // The image's corners are taps too.
    tapPreview(QPoint(0, 0));
    // The last pixel of a 480 x 360 image, so the circles reach past its edge: 479 - 30 = 449 and
    // 359 - 30 = 329.
    tapPreview(QPoint(479, 359));
    EXPECT_EQ(phoneReceived(), "FOCUSING:::0:::0:::480:::360:::On:::\r\n"
                               "FOCUSING:::479:::359:::480:::360:::On:::\r\n");
    expectCircles(*focusCanvas(), {449, 329, 60, 4}, {464, 344, 30, 2});
}

// The coordinates go out in the user's number format; a pointer on a scaled screen lands
// between pixels.
TEST_F(MainPageFocus, FractionalTapUsesTheLocalesDecimalSeparator) {
    connectPhone();
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QPointF at(201, 100.5); // (100.5, 50.25) in the declared size
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, image()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
        QApplication::sendEvent(image(), &event);
    }
    QLocale::setDefault(before);
    EXPECT_EQ(phoneReceived(), "FOCUSING:::100,5:::50,25:::480:::360:::On:::\r\n");
    EXPECT_EQ(platform::Canvas::GetLeft(*focusCanvas()->Children().at(0)), 70.5);
}

TEST_F(MainPageFocus, TapSendsNothingUnlessConnected) {
    connectPhone();
    // Only the status changes and the phone's link stays open, so it is the status check that
    // holds the line back.
    page->service()->setDeviceStatus(Status::None);
    tapPreview(QPoint(300, 200));
    expectCircles(*focusCanvas(), {270, 170, 60, 4}, {285, 185, 30, 2});
    EXPECT_EQ(phoneReceived(), QByteArray());
}

TEST_F(MainPageFocus, FocusOffSendsItsLineEvenUnconnectedAndFocusOnSendsNothing) {
    connectPhone();
    tapPreview(QPoint(100, 50));
    // Takes the tap's own line out, so that the next read holds only what switching off sends.
    phoneReceived();

    // Switching off is not tested against the status; the client sends while its stream is open.
    page->service()->setDeviceStatus(Status::None);
    click("ButtonFocus");
    EXPECT_EQ(page->FocusMode(), BluetoothServiceEnum::TouchFocusMode::Off);
    EXPECT_EQ(focusCanvas()->Children().Size(), 0);
    EXPECT_EQ(phoneReceived(), kFocusOff);
    // With the status back at Connected, the silence after the next tap can come only from the
    // focus mode.
    page->service()->setDeviceStatus(Status::Connected);

    // With focus off a tap moves the point only.
    tapPreview(QPoint(400, 300));
    EXPECT_EQ(MainPage::focusPoint(), QPointF(400, 300));
    EXPECT_EQ(focusCanvas()->Children().Size(), 0);
    EXPECT_EQ(phoneReceived(), QByteArray());

    // On again: back to the centre, nothing sent.
    click("ButtonFocus");
    EXPECT_EQ(page->FocusMode(), BluetoothServiceEnum::TouchFocusMode::On);
    // Half of 480 x 360; the point tapped while focus was off is dropped.
    EXPECT_EQ(MainPage::focusPoint(), QPointF(240, 180));
    expectCircles(*focusCanvas(), {210, 150, 60, 4}, {225, 165, 30, 2});
    EXPECT_EQ(phoneReceived(), QByteArray());
}

TEST_F(MainPageFocus, StatusRestoreDrawsTheCirclesOnlyWhileFocusIsOn) {
    EXPECT_EQ(focusCanvas()->Children().Size(), 0);
    click("AppBarButtonDisconnect");
    clock.advance(2s);
    ASSERT_EQ(status(), QStringLiteral("Not connected"));
    expectCircles(*focusCanvas(), {210, 150, 60, 4}, {225, 165, 30, 2});

    click("ButtonFocus");
    click("AppBarButtonDisconnect");
    clock.advance(2s);
    ASSERT_EQ(status(), QStringLiteral("Not connected"));
    EXPECT_EQ(focusCanvas()->Children().Size(), 0);
}

TEST_F(MainPageFocus, FocusOffWithoutAnyLinkIsDroppedByTheClient) {
    click("ButtonFocus");
    EXPECT_EQ(page->FocusMode(), BluetoothServiceEnum::TouchFocusMode::Off);
    EXPECT_EQ(focusCanvas()->Children().Size(), 0);
    // Connecting later does not deliver it.
    connectPhone();
    EXPECT_EQ(phoneReceived(), QByteArray());
}

TEST_F(MainPageFocus, PointerOverThePreviewIsAHandOnlyWhileFocusIsOn) {
    const QPoint outside = inWindow(child<QWidget>("AppBar"), QPoint(2, 2));
    const QPoint over = inWindow(image(), QPoint(240, 180));
    // The moves go through the native window, so Qt itself works out which widget the pointer
    // enters and leaves.
    QWindow* handle = window()->windowHandle();
    QTest::mouseMove(handle, outside);
    EXPECT_EQ(cursor(), CoreCursorType::Arrow);
    QTest::mouseMove(handle, over);
    EXPECT_EQ(cursor(), CoreCursorType::Hand);
    EXPECT_EQ(platform::Window::Current().coreWindow().PointerCursor().Id(), 1u);
    QTest::mouseMove(handle, outside);
    EXPECT_EQ(cursor(), CoreCursorType::Arrow);

    // With focus off, entering leaves whatever cursor there is; leaving always gives the arrow.
    click("ButtonFocus");
    // Neither entering nor leaving sets Wait, so finding it unchanged shows that entering did
    // nothing.
    platform::Window::Current().coreWindow().setPointerCursor(
        platform::CoreCursor(CoreCursorType::Wait, 1));
    QTest::mouseMove(handle, over);
    EXPECT_EQ(cursor(), CoreCursorType::Wait);
    QTest::mouseMove(handle, outside);
    EXPECT_EQ(cursor(), CoreCursorType::Arrow);
}

// The preview fills the room it has, and a tap still reaches the phone in the image's declared
// coordinates: a tap at (100, 50) of the declared 480 x 360, wherever that is drawn, sends 100 and
// 50, and the circles are drawn around the tapped pixel.
TEST_F(MainPageTapMapping, ATapSendsDeclaredCoordinatesAtEveryWindowSize) {
    connectPhone();
    for (double scale : {1.5, 2.0}) {
        SCOPED_TRACE(scale);
        showPreviewAt(scale);
        EXPECT_EQ(image()->size(), QSize(qRound(480 * scale), qRound(360 * scale)));
        tapPreview(QPointF(100, 50));
        EXPECT_EQ(phoneReceived(), "FOCUSING:::100:::50:::480:::360:::On:::\r\n");
        expectCircles(*focusCanvas(), {70, 20, 60, 4}, {85, 35, 30, 2});

        // On screen: the outer ring's stroke 28 units right of the tap, nothing 22 units right
        // (between the rings), both scaled with the preview.
        spinFor(50ms);
        const QImage shot = window()->grab().toImage();
        const QPoint tap = inWindow(image(), (QPointF(100, 50) * scale).toPoint());
        const auto at = [&](double units) {
            return shot.pixelColor(tap + QPoint(qRound(units * scale), 0));
        };
        EXPECT_EQ(at(28), QColor(Qt::white));
        EXPECT_LT(at(22).lightness(), 128);
    }
}
