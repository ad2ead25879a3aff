/*
 * Checks how an item swaps its glyph image as asynchronous loads finish. The glyph bytes come from
 * a loader handed to the device, and in most tests that loader parks on a promise the test
 * resolves by index, so the test picks the order and content of the results. Results and change
 * signals arrive through the event loop, so the tests spin it until a recorder has seen the
 * expected number of announcements. Gates are declared before the items that use them, because the
 * loader points back into the gate.
 */
#include "link/DeviceDisplayItem.h"
#include "platform/imaging/BitmapImage.h"
#include "support/QtTestSupport.h"

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QPromise>
#include <gtest/gtest.h>
#include <qcorofuture.h>
#include <stdexcept>

using namespace pivora;
using namespace pivora::platform;
using namespace pivora::test;

namespace {

QByteArray solidPng(QColor colour) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Glyph loads that finish when, and with what, the test says.
class GlyphGate {
public:
    // The returned function holds a bare pointer to this gate, so the gate must outlive any call
    // to it. Each call adds one promise, so the index in pending is the order in which loads were
    // requested.
    DeviceInformation::GlyphLoader loader() {
        return [this](QString) -> QCoro::Task<QByteArray> {
            auto promise = std::make_shared<QPromise<QByteArray>>();
            promise->start();
            // A QCoro task runs at once up to its first suspension, so the promise is already
            // listed when the loader returns and a test may finish it straight away.
            pending.append(promise);
            co_return co_await promise->future();
        };
    }
    // The result goes in before finish(), since the waiting coroutine takes its value from the
    // finished future. The load must have been requested already, and each one can be finished
    // once.
    void finish(qsizetype load, const QByteArray& bytes) {
        pending[load]->addResult(bytes);
        pending[load]->finish();
    }
    QList<std::shared_ptr<QPromise<QByteArray>>> pending;
};

DeviceInformation device(DeviceInformation::GlyphLoader loader = {}) {
    return DeviceInformation::create(QStringLiteral("/org/bluez/hci0/dev_AA"),
                                     QStringLiteral("Phone"), {}, QStringLiteral("phone"),
                                     std::move(loader));
}

// Without an image this gives 0, which is fully transparent and so differs from every opaque
// colour the tests compare with.
QRgb colourOf(const DeviceDisplayItem& item) {
    return item.GlyphBitmapImage() ? item.GlyphBitmapImage()->image().pixel(4, 4) : 0;
}

// The lambda keeps this without a context object, so the recorder must stay in place while the
// item can still emit.
struct Notifications {
    explicit Notifications(DeviceDisplayItem& item) {
        QObject::connect(&item, &DeviceDisplayItem::PropertyChanged,
                         [this](const QString& name) { names.append(name); });
    }
    QStringList names;
};

} // namespace

TEST(DeviceDisplayItemTest, FirstLoadSetsTheGlyphAndAnnouncesItOnce) {
    DeviceDisplayItem item(device());
    // The first load starts before this recorder is connected, so the test passes only if the
    // announcement comes later, from the event loop.
    Notifications seen(item);
    EXPECT_EQ(item.Id(), QStringLiteral("/org/bluez/hci0/dev_AA"));
    EXPECT_EQ(item.Name(), QStringLiteral("Phone"));

    // The first load reads the icon theme from disk, slow on a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return !seen.names.isEmpty(); }, 30s));
    // Spins on after the first announcement so that a second, unwanted one would be seen.
    spinFor(100ms);
    EXPECT_EQ(seen.names, QStringList{QStringLiteral("GlyphBitmapImage")});
    ASSERT_NE(item.GlyphBitmapImage(), nullptr);
    EXPECT_EQ(item.GlyphBitmapImage()->PixelWidth(), DeviceInformation::GlyphSize);
}

TEST(DeviceDisplayItemTest, UpdateChangesNameAtOnceAndAnnouncesOnlyTheGlyph) {
    GlyphGate gate;
    DeviceDisplayItem item(device(gate.loader()));
    Notifications seen(item);
    ASSERT_TRUE(item.GlyphBitmapImage() == nullptr);
    gate.finish(0, solidPng(Qt::red));
    ASSERT_TRUE(waitUntil([&] { return seen.names.size() == 1; }));

    item.Update({item.Id(), {{DeviceProperty::Name, QStringLiteral("Renamed")}}});
    EXPECT_EQ(item.Name(), QStringLiteral("Renamed"));
    EXPECT_EQ(item.DeviceInformation().Name(), QStringLiteral("Renamed"));
    // Leaves time for a wrong, early announcement to show up; the new name on its own must not
    // cause one.
    spinFor(50ms);
    EXPECT_EQ(seen.names.size(), 1) << "nothing is announced before the reload completes";
    // One load from the constructor and one from Update().
    ASSERT_EQ(gate.pending.size(), 2);
    gate.finish(1, solidPng(Qt::blue));
    ASSERT_TRUE(waitUntil([&] { return seen.names.size() == 2; }));
    EXPECT_EQ(seen.names.last(), QStringLiteral("GlyphBitmapImage"));
    EXPECT_EQ(colourOf(item), QColor(Qt::blue).rgb());
}

TEST(DeviceDisplayItemTest, OverlappingLoadsEachAnnounceAndTheLastToFinishStays) {
    GlyphGate gate;
    DeviceDisplayItem item(device(gate.loader()));
    Notifications seen(item);
    // An update with no properties still starts a load, so with the constructor's there are three
    // pending.
    item.Update({item.Id(), {}});
    item.Update({item.Id(), {}});
    ASSERT_EQ(gate.pending.size(), 3);

    // The loads finish in the order 2, 0, 1. Blue from load 1 stays, although load 2 was requested
    // later: the finish order decides, not the request order.
    gate.finish(2, solidPng(Qt::green));
    ASSERT_TRUE(waitUntil([&] { return seen.names.size() == 1; }));
    gate.finish(0, solidPng(Qt::red));
    ASSERT_TRUE(waitUntil([&] { return seen.names.size() == 2; }));
    gate.finish(1, solidPng(Qt::blue));
    ASSERT_TRUE(waitUntil([&] { return seen.names.size() == 3; }));
    EXPECT_EQ(colourOf(item), QColor(Qt::blue).rgb());
}

// A glyph that cannot be had or decoded: the item keeps what it showed, says nothing, and
// stays usable.
TEST(DeviceDisplayItemTest, FailedGlyphLoadKeepsThePreviousImage) {
    struct Row {
        const char* what;
        DeviceInformation::GlyphLoader loader;
    } rows[] = {
        {"undecodable bytes",
         [](QString) -> QCoro::Task<QByteArray> {
             co_return QByteArray("not an image");
         }},
        {"no bytes",
         [](QString) -> QCoro::Task<QByteArray> {
             co_return QByteArray();
         }},
        {"loader throws",
         [](QString) -> QCoro::Task<QByteArray> {
             // The co_return below is never reached, but it makes the lambda a coroutine, so the
             // exception is kept in the task and surfaces when that is awaited instead of escaping
             // from the call.
             throw std::runtime_error("glyph unavailable");
             co_return QByteArray();
         }},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        GlyphGate gate;
        bool failNext = false;
        // Reads failNext and row by reference on each call, so one item can succeed at first and
        // fail afterwards.
        auto loader = [&, good = gate.loader()](QString icon) {
            return failNext ? row.loader(icon) : good(icon);
        };
        DeviceDisplayItem item(device(loader));
        Notifications seen(item);
        gate.finish(0, solidPng(Qt::red));
        ASSERT_TRUE(waitUntil([&] { return seen.names.size() == 1; }));

        failNext = true;
        item.Update({item.Id(), {{DeviceProperty::Name, QStringLiteral("Still here")}}});
        spinFor(150ms);
        // Still the single announcement of the red glyph; the new name below is applied although
        // the reload failed.
        EXPECT_EQ(seen.names.size(), 1);
        EXPECT_EQ(colourOf(item), QColor(Qt::red).rgb());
        EXPECT_EQ(item.Name(), QStringLiteral("Still here"));
    }
    // Failing from the first load: no image at all, and no announcement.
    DeviceDisplayItem bare(device(rows[0].loader));
    Notifications seen(bare);
    spinFor(150ms);
    EXPECT_TRUE(seen.names.isEmpty());
    EXPECT_EQ(bare.GlyphBitmapImage(), nullptr);
}

TEST(DeviceDisplayItemTest, LoadFinishingAfterTheItemIsGoneIsHarmless) {
    GlyphGate gate;
    auto item = std::make_unique<DeviceDisplayItem>(device(gate.loader()));
    // Destroys the item while load 0 is suspended. The gate still owns the promise, so finishing
    // it runs whatever waits on it with no item left; the test passes if nothing crashes during
    // the spin.
    item.reset();
    gate.finish(0, solidPng(Qt::red));
    spinFor(100ms);
}
