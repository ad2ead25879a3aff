// The remote page in the app's window, navigated to by a frame as start-up does, on a fresh
// loopback folder; helpers drive its widgets as a user would and read what it shows. A scripted
// phone (PhoneCamera) plays the other end. Test thread only; one page per test.
#pragma once

#include "LoopbackEnv.h"
#include "PhonePeer.h"
#include "app/MainPage.h"
#include "platform/devices/DeviceWatcher.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/link/LoopbackRegistry.h"
#include "platform/runtime/CoreDispatcher.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/FontIcon.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Image.h"
#include "platform/ui/ListView.h"
#include "platform/ui/SymbolIcon.h"
#include "platform/ui/Viewbox.h"
#include "platform/ui/Window.h"
#include "protocol/PreviewFrameHeader.h"
#include "support/AppSharedGuard.h"
#include "support/TestClock.h"

#include <QAbstractButton>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << ::testing::PrintToString(bytes.toStdString());
}

namespace pivora::test {

using Status = BluetoothServiceEnum::Status;

// A status text as the phone sends it: its bytes as they are.
inline QByteArray statusLine(const QByteArray& text) {
    return "2002:::3005:::1007:::" + text + ":::-100027:::4002:::\r\n";
}

// Through the app's own codec: Qt's JPEG plugin loads a library whose thread-local storage
// LeakSanitizer misreads at exit now and then.
inline QByteArray jpeg(const QImage& image) {
    return platform::jpeg::encode(image, 90, 96, 96);
}

inline QByteArray jpeg(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return jpeg(image);
}

// Header line, payload and trailer of one preview frame.
inline QByteArray frameMessage(const QByteArray& payload, quint32 width, quint32 height) {
    return QByteArray::fromStdString(
               *PreviewFrameHeader::BuildLine(quint32(payload.size()), width, height)) +
           payload + "\r\n\r\n";
}

// A device entry for any name: JSON-escaped, so control characters survive.
inline void publishNamed(const QString& id, const QString& name) {
    writeEntry(platform::LoopbackRegistry::deviceFilePath(id),
               QJsonDocument(QJsonObject{{QStringLiteral("name"), name}}).toJson());
}

class MainPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new platform::Frame;
        platform::Window::Current().setContent(frame);
        ASSERT_TRUE(frame->Navigate(platform::pageTypeOf<MainPage>()));
        page = qobject_cast<MainPage*>(frame->Content());
        ASSERT_NE(page, nullptr);
        platform::Window::Current().Activate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }

    void TearDown() override {
        // Back to the window the page asks for, for the next test.
        window()->setWindowState(Qt::WindowNoState);
        if (QWindow* handle = window()->windowHandle()) // none when set-up failed first
            handle->setScreen(QGuiApplication::primaryScreen());
        QPointer<platform::Frame> gone(frame);
        platform::Window::Current().setContent(nullptr);
        EXPECT_TRUE(waitUntil([&] { return gone.isNull(); }));
        // What the left pages posted last finds them gone.
        spinFor(50ms);
    }

    QMainWindow* window() const { return platform::Window::Current().widget(); }

    template <typename T> T* child(const char* name) const {
        auto* found = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString status() const { return child<QLabel>("TextBlockStatus")->text(); }
    platform::ListView* list() const { return child<platform::ListView>("ListViewDevices"); }
    platform::Image* image() const { return child<platform::Image>("ImagePreview"); }
    platform::Canvas* focusCanvas() const { return child<platform::Canvas>("CanvasFocus"); }
    bool listPanelVisible() const {
        return child<QWidget>("StackPanelListDevices")->isVisibleTo(page);
    }
    platform::Symbol shutterSymbol() const {
        auto* icon =
            qobject_cast<platform::SymbolIcon*>(child<platform::Viewbox>("ViewBoxStart")->Child());
        EXPECT_NE(icon, nullptr);
        return icon ? icon->Symbol() : platform::Symbol(0);
    }
    QString flashGlyph() const { return child<platform::FontIcon>("FontIconFlash")->Glyph(); }

    void click(const char* button) {
        QTest::mouseClick(child<QAbstractButton>(button), Qt::LeftButton);
    }

    int rows() const { return list()->model() ? list()->model()->rowCount() : 0; }
    QStringList rowTexts() const {
        QStringList texts;
        for (int row = 0; row < rows(); ++row)
            texts << list()->model()->index(row, 0).data(Qt::DisplayRole).toString();
        return texts;
    }
    QPoint rowCenter(int row) const {
        return list()->visualRect(list()->model()->index(row, 0)).center();
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, modifiers, rowCenter(row));
    }
    void doubleTapList(QPoint at) {
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
    }
    // Below every row: a double tap that selects nothing.
    QPoint emptyListSpot() const { return QPoint(5, list()->viewport()->height() - 3); }

    // Through the window, as the pointer gets there: the overlay canvas lets it pass.
    QPoint inWindow(QWidget* widget, QPoint at) const { return widget->mapTo(window(), at); }
    // At the pixel nearest a point of the image's declared 480 x 360, at the preview's scale.
    void tapPreview(QPointF declared) {
        const QPointF shown = declared * previewBox()->scale();
        QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {},
                          inWindow(image(), shown.toPoint()));
    }

    platform::Viewbox* previewBox() const { return child<platform::Viewbox>("ViewBoxPreview"); }
    // The window maximised, so that the page's size request is refused, on the test screen
    // (offscreen-screens.json) where the preview box is as wide as 480 times `scale`: the
    // screen's width less the page's margins (44) and the window frame (4). Taller than needed,
    // so that every point of the declared size lands where the scale says.
    void showPreviewAt(double scale) {
        QScreen* screen = nullptr;
        for (QScreen* candidate : QGuiApplication::screens()) {
            if (candidate->geometry().width() == qRound(480 * scale) + 48)
                screen = candidate;
        }
        ASSERT_NE(screen, nullptr) << "no test screen for a scale of " << scale;
        window()->setWindowState(Qt::WindowNoState);
        window()->windowHandle()->setScreen(screen);
        window()->move(screen->geometry().topLeft());
        window()->setWindowState(Qt::WindowMaximized);
        ASSERT_TRUE(waitUntil([&] { return previewBox()->scale() == scale; }))
            << previewBox()->width() << "x" << previewBox()->height() << " at "
            << previewBox()->scale();
    }

    // The connect button, then the watcher's first pass on screen, its count text included.
    void discover() {
        click("AppBarButtonConnect");
        ASSERT_TRUE(waitUntil([&] {
            return page->watcher() &&
                   page->watcher()->Status() == platform::DeviceWatcherStatus::EnumerationCompleted;
        }));
        // The count is posted at low priority right after; a later low-priority post runs after.
        spinFor(50ms);
        auto shown = std::make_shared<bool>(false);
        platform::CoreDispatcher::ui().post(platform::CoreDispatcherPriority::Low,
                                            [shown] { *shown = true; });
        ASSERT_TRUE(waitUntil([&] { return *shown; }));
    }

    // The connect button, the phone's row, a double tap on it: the way a user connects.
    void connectTo(PhoneCamera& phone, const QString& name = QStringLiteral("Phone")) {
        discover();
        ASSERT_TRUE(rowTexts().contains(name)) << rowTexts().join(',').toStdString();
        const int row = int(rowTexts().indexOf(name));
        clickRow(row);
        doubleTapList(rowCenter(row));
        ASSERT_TRUE(phone.waitForConnection());
        ASSERT_TRUE(
            waitUntil([&] { return page->service()->DeviceStatus() == Status::Connected; }));
        EXPECT_EQ(status(), QStringLiteral("Connected to: ") + name);
    }
    PhoneCamera& connectPhone() {
        phone = std::make_unique<PhoneCamera>();
        connectTo(*phone);
        return *phone;
    }
    PeerSocket& peer() { return *phone->connection; }

    // What the phone got, once nothing more has come for a while; forgotten afterwards.
    QByteArray phoneReceived() {
        QByteArray got;
        for (qsizetype seen = -1; seen != peer().received.size();) {
            seen = peer().received.size();
            spinFor(120ms);
        }
        std::swap(got, peer().received);
        return got;
    }

    // First made, last gone: the pages' timers count on it.
    TestClock clock;
    AppSharedGuard shared;
    LoopbackEnv env;
    std::unique_ptr<PhoneCamera> phone;
    platform::Frame* frame = nullptr;
    MainPage* page = nullptr;
};

} // namespace pivora::test
