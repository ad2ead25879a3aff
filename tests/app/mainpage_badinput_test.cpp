// What the phone and discovery may throw at the remote page: odd and huge device names, status
// texts of any bytes up to the line limit, hundreds of devices, a flood of frames and a phone
// that vanishes mid-frame. The page shows what it can, keeps its window size and goes on.
#include "MainPageFixture.h"
#include "protocol/LineAssembler.h"

#include <QElapsedTimer>
#include <QThread>

using namespace pivora;
using namespace pivora::test;

namespace {

// Takes the window's width and minimum width as a baseline before a test adds any text, so that
// each later check compares against an untouched page. A test calls expectWindowKeptItsWidth()
// after each text it puts up.
class MainPageBadInput : public MainPageTest {
protected:
    void SetUp() override {
        MainPageTest::SetUp();
        spinFor(100ms); // the window takes its size
        width = window()->width();
        minimumWidth = window()->minimumSizeHint().width();
    }
    // Nothing shown may ask for a wider window.
    void expectWindowKeptItsWidth() {
        spinFor(100ms);
        (void)window()->grab(); // paints every text as shown
        EXPECT_EQ(window()->width(), width);
        // A minimum hint may grow while it still fits the current width. If the hint was already
        // wider than the window at the start, that starting value is the limit instead.
        EXPECT_LE(window()->minimumSizeHint().width(), std::max(minimumWidth, width));
        EXPECT_LE(child<QWidget>("TextBlockStatus")->width(), width);
    }
    int width = 0;
    int minimumWidth = 0;
};

// Matches the Unicode control category only. Direction marks such as U+200F and U+202E are format
// characters, so kRightToLeft doesn't count as having controls.
bool hasControl(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// 16 characters, five of them controls: \x01, \x07, tab, line feed and \x7f.
const QString kControls = QStringLiteral("Ctl\x01\x07\tname\nnext\x7f");
const QString kRightToLeft =
    QStringLiteral("\u200F\u05E9\u05DC\u05D5\u05DD \u202EPhone\u202C");
const QString kLong = QString(10000, QLatin1Char('W'));

} // namespace

TEST_F(MainPageBadInput, OddDeviceNamesAreListedOnOneLine) {
    publishNamed(QStringLiteral("ctl"), kControls);
    publishNamed(QStringLiteral("rtl"), kRightToLeft);
    publishNamed(QStringLiteral("long"), kLong);
    discover();
    ASSERT_EQ(rows(), 3);
    const QStringList texts = rowTexts();
    // A missing row is a non-fatal failure that yields an empty string. The checks on that string
    // for controls and for a common prefix then pass, so ADD_FAILURE is what reports it.
    auto rowStarting = [&](const char* start) {
        for (const QString& text : texts) {
            if (text.startsWith(QLatin1String(start)))
                return text;
        }
        ADD_FAILURE() << "no row starts with " << start;
        return QString();
    };
    const QString controls = rowStarting("Ctl");
    EXPECT_FALSE(hasControl(controls)) << controls.toStdString();
    // Equal length means each control is replaced by one character rather than removed: 16 in, 16
    // out.
    EXPECT_EQ(controls.size(), kControls.size());
    EXPECT_TRUE(texts.contains(kRightToLeft));
    const QString longRow = rowStarting("WWW");
    // The row is a plain cut of the name, with no ellipsis or other mark added at its end.
    EXPECT_TRUE(kLong.startsWith(longRow));
    EXPECT_LE(longRow.size(), 1024);
    expectWindowKeptItsWidth();
}

TEST_F(MainPageBadInput, AHugeOddPhoneNameOnTheStatusLineKeepsTheWindow) {
    const QString name = kRightToLeft + kControls + kLong;
    phone = std::make_unique<PhoneCamera>(QStringLiteral("odd"), QStringLiteral("placeholder"));
    // Published under the phone's own id, so the double tap on the row with the odd name reaches
    // this phone.
    publishNamed(QStringLiteral("odd"), name);
    discover();
    ASSERT_EQ(rows(), 1);
    clickRow(0);
    doubleTapList(rowCenter(0));
    ASSERT_TRUE(phone->waitForConnection());
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QStringLiteral("Connected to: ")); }));
    // Unlike a list row, the status line keeps the name whole, controls included: 13 + 16 + 10000
    // characters.
    EXPECT_EQ(status(), QStringLiteral("Connected to: ") + name);
    expectWindowKeptItsWidth();
    clock.advance(2s);
    ASSERT_EQ(status(), QStringLiteral("Connected to ") + name);
    expectWindowKeptItsWidth();
}

TEST_F(MainPageBadInput, StatusTextsOfAnyBytesUpToTheLineLimit) {
    connectPhone();
    // Every byte but CR (a line ends on CR LF only), away from the trimmed ends.
    QByteArray all = "<";
    // The counter is an int because an 8-bit one could never reach 256 and end the loop.
    for (int b = 0; b < 256; ++b) {
        if (b != '\r')
            all += char(b);
    }
    all += ">";
    peer().send(statusLine(all));
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QLatin1Char('<')); }));
    EXPECT_EQ(status(), QString::fromLatin1(all));
    expectWindowKeptItsWidth();

    // The longest line the link takes, then one byte more: dropped, answered, the link goes on.
    const qsizetype room = qsizetype(LineAssembler::MaxLineLength) - statusLine("").size() + 2;
    const QByteArray longest = "L" + QByteArray(room - 1, '\xe9');
    peer().send(statusLine(longest));
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QLatin1Char('L')); }));
    EXPECT_EQ(status(), QString::fromLatin1(longest));
    expectWindowKeptItsWidth();
    // "M" plus room bytes is one over. Sending the next line in the same write shows that dropping
    // stops at the long line's own end.
    peer().send(statusLine("M" + QByteArray(room, 'x')) + statusLine("after"));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("after"); }));
    EXPECT_EQ(phoneReceived(), "BAD\r\n");
    EXPECT_EQ(page->service()->DeviceStatus(), Status::Connected);
}

TEST_F(MainPageBadInput, HundredsOfDevices) {
    for (int i = 0; i < 300; ++i)
        publishDevice(QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0')),
                      QStringLiteral("Device %1").arg(i));
    click("AppBarButtonConnect");
    ASSERT_TRUE(waitUntil(
        [&] {
            return status() ==
                   QStringLiteral("300 devices found. Double click to connect for Android app.");
        },
        20s));
    EXPECT_EQ(rows(), 300);
    expectWindowKeptItsWidth();
    // The UI thread is free again: a click is handled at once.
    QElapsedTimer clock;
    // Real elapsed time; this local hides the fixture's clock, which the tests advance by hand.
    clock.start();
    click("AppBarButtonDisconnect");
    // Checked without waiting, so the click handler itself must set the text; the rows may empty a
    // little later.
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    ASSERT_TRUE(waitUntil([&] { return rows() == 0; }));
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST_F(MainPageBadInput, AFloodOfFramesLeavesTheLinkAndTheUiResponsive) {
    connectPhone();
    QByteArray burst;
    // Hues run from 0 to 351, inside the 0 to 359 that fromHsv accepts.
    for (int i = 0; i < 40; ++i)
        burst += frameMessage(jpeg({1024, 768}, QColor::fromHsv(i * 9, 255, 255)), 1024, 768);
    // The status line sits behind all 40 frames, so it can show only after the link has read past
    // every payload.
    peer().send(burst + statusLine("after the burst"));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("after the burst"); }));
    ASSERT_TRUE(waitUntil([&] { return image()->Source() != nullptr; }));
    EXPECT_EQ(image()->Source()->image().size(), QSize(1024, 768));
    EXPECT_EQ(page->service()->DeviceStatus(), Status::Connected);
    EXPECT_EQ(phoneReceived(), QByteArray());
}

TEST_F(MainPageBadInput, APhoneThatVanishesMidFrameLeavesAPageThatConnectsAgain) {
    connectPhone();
    peer().send(frameMessage(jpeg({64, 48}, Qt::red), 64, 48));
    ASSERT_TRUE(waitUntil([&] { return image()->Source() != nullptr; }));
    // The header announces 5000 bytes but at most 100 follow, so the page is still waiting for
    // payload when the link closes.
    peer().send(QByteArray::fromStdString(*PreviewFrameHeader::BuildLine(5000, 64, 48)) +
                jpeg({64, 48}, Qt::blue).left(100));
    spinFor(50ms);
    peer().close();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Disconnected"); }));
    EXPECT_EQ(page->service()->DeviceStatus(), Status::Disconnected);
    EXPECT_EQ(image()->Source()->UriSource(), MainPage::placeholderUri(page->BaseUri()));
    clock.advance(2s);
    ASSERT_EQ(status(), QStringLiteral("Not connected")); // the second event's restore as well

    phone->connection.reset();
    connectTo(*phone);
    // If the unfinished frame outlived its link, this line would be swallowed as part of the
    // missing payload and never shown.
    peer().send(statusLine("back"));
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("back"); }));
}
