/*
 * Runs the BlueZ device watcher against a mocked BlueZ on a private bus and checks the events it
 * raises, its status and the discovery state it leaves on the adapters. A test sets up adapters
 * and devices through the mock, attaches a recorder, starts the watcher and waits for an event
 * kind or a status before it looks at the results. Later tests make the mock slow or silent and
 * measure how long the UI thread was held. The recorder is declared before the watcher throughout,
 * so it is still there for events raised while the watcher is destroyed.
 */
#include "BluezMock.h"
#include "UiThreadGaps.h"
#include "WatcherRecorder.h"
#include "platform/devices/DeviceWatcherBluez.h"
#include "support/ScopedEnv.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <gtest/gtest.h>

using namespace pivora::platform;
using namespace pivora::test;
using Kind = WatcherEvent::Kind;

namespace {

// BlueZ builds a device's path from its adapter and address, with colons turned into underscores:
// AA:BB:CC:DD:EE:01 on hci0 becomes /org/bluez/hci0/dev_AA_BB_CC_DD_EE_01. The watcher's events
// carry these paths as ids, so the addresses given to addDevice() must match.
const QString kAdapter = QStringLiteral("/org/bluez/hci0");
const QString kPhone = QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01");
const QString kNameless = QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_02");
const QString kTablet = QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_03");

// Each test gets a new fixture, and with it its own bus and mock, so no adapter or device carries
// over.
class DeviceWatcherBluezTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, which would otherwise
        // use a connection that may be null.
        if (!mock.ready())
            GTEST_FAIL() << "the private bus with the BlueZ mock did not come up";
    }

    // The mock lives longest: watchers hold its bus.
    BluezMock mock;
};

// Keeps a watcher's event thread busy from construction to destruction, so that what Start()
// and Stop() hand over to it waits.
class EventThreadHold {
public:
    // Posts a task that blocks on the event thread, then waits until that task is running. Check
    // held() afterwards, since the wait can time out.
    explicit EventThreadHold(const DeviceWatcher& watcher) : gate_(std::make_shared<Gate>()) {
        // The queued call runs on the thread its context object lives in, so the object is moved
        // there first. It has no parent and deletes itself once the task is done.
        auto* context = new QObject;
        context->moveToThread(watcher.eventThread());
        QMetaObject::invokeMethod(
            context,
            [gate = gate_, context] {
                // Tells the constructor that the thread is now occupied; a task merely queued
                // would not prove that.
                gate->running.release();
                gate->open.tryAcquire(1, 60000); // a failing test must not stall the thread
                context->deleteLater();
            },
            Qt::QueuedConnection);
        held_ = waitUntil([&] { return gate_->running.available() > 0; });
    }
    // Lets the task finish but does not wait for it, so work queued behind it may still be pending
    // when this returns.
    ~EventThreadHold() { gate_->open.release(); }
    EventThreadHold(const EventThreadHold&) = delete;
    EventThreadHold& operator=(const EventThreadHold&) = delete;

    bool held() const { return held_; }

private:
    // Shared between the holder and the task, because the task may still be using the semaphores
    // after the holder is gone.
    struct Gate {
        QSemaphore running;
        QSemaphore open;
    };
    std::shared_ptr<Gate> gate_;
    bool held_ = false;
};

// Returns the first match or null. The pointer leads into the list passed in, so keep that list
// alive and unchanged while using it.
const WatcherEvent* find(const QList<WatcherEvent>& events, Kind kind, const QString& id) {
    for (const WatcherEvent& e : events) {
        if (e.kind == kind && e.id == id)
            return &e;
    }
    return nullptr;
}

} // namespace

TEST_F(DeviceWatcherBluezTest, FirstPassReportsPresentDevicesThenCompletes) {
    mock.addAdapter(QStringLiteral("hci0"));
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:01"),
                   QStringLiteral("Phone One"));
    mock.pairDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:01"));
    mock.updateDevice(kPhone, {{QStringLiteral("Icon"), QStringLiteral("phone")}});
    // An empty alias gives a device without a name of its own, which must still be listed.
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:02"), QString());
    // Discovery is off before the start, so finding it on at the end of the test is the watcher's
    // doing.
    ASSERT_FALSE(mock.discovering(kAdapter));

    WatcherRecorder recorder;
    DeviceWatcherBluez watcher(mock.bus());
    recorder.attach(watcher);
    EXPECT_EQ(watcher.Status(), DeviceWatcherStatus::Created);
    watcher.Start();
    ASSERT_TRUE(recorder.waitFor(Kind::EnumerationCompleted));
    EXPECT_EQ(watcher.Status(), DeviceWatcherStatus::EnumerationCompleted);

    const auto events = recorder.events();
    // One Added for each of the two devices, then the completion. The order of the two is left
    // open, so they are looked up by path.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events.last().kind, Kind::EnumerationCompleted);
    const WatcherEvent* phone = find(events, Kind::Added, kPhone);
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->name, QStringLiteral("Phone One"));
    EXPECT_EQ(phone->properties.value(DeviceProperty::DeviceAddress).toString(),
              QStringLiteral("AA:BB:CC:DD:EE:01"));
    EXPECT_EQ(phone->properties.value(DeviceProperty::IsConnected), QVariant(false));
    EXPECT_EQ(phone->properties.value(DeviceProperty::IsPaired), QVariant(true));
    EXPECT_EQ(phone->info.IconName(), QStringLiteral("phone"));
    const WatcherEvent* nameless = find(events, Kind::Added, kNameless);
    ASSERT_NE(nameless, nullptr);
    EXPECT_TRUE(nameless->name.isEmpty()) << "BlueZ's address-made alias is not a name";

    // Events must come on the watcher's own thread, not on the application's main thread, and name
    // the watcher as their sender.
    for (const WatcherEvent& e : events) {
        EXPECT_EQ(e.thread, watcher.eventThread());
        EXPECT_NE(e.thread, QCoreApplication::instance()->thread());
        EXPECT_EQ(e.sender, &watcher);
    }
    EXPECT_TRUE(mock.discovering(kAdapter));
}

TEST_F(DeviceWatcherBluezTest, ReportsLaterChangesAndStopsCleanly) {
    mock.addAdapter(QStringLiteral("hci0"));
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:01"),
                   QStringLiteral("Phone One"));
    WatcherRecorder recorder;
    DeviceWatcherBluez watcher(mock.bus());
    recorder.attach(watcher);
    watcher.Start();
    ASSERT_TRUE(recorder.waitFor(Kind::EnumerationCompleted));
    // With one device present, the first event is its Added. The object is kept from before the
    // changes so that it can be updated further down.
    const DeviceInformation phone = recorder.events().first().info;
    recorder.clear();

    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:03"),
                   QStringLiteral("Tablet"));
    ASSERT_TRUE(recorder.waitFor(Kind::Added));
    EXPECT_EQ(recorder.events().first().id, kTablet);
    EXPECT_EQ(recorder.events().first().name, QStringLiteral("Tablet"));

    // Each change is awaited before the next is made, which fixes the positions checked below: the
    // tablet's arrival at 0, the connection at 1, the rename at 2 and the removal at 3.
    mock.connectDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:01"));
    ASSERT_TRUE(recorder.waitFor(Kind::Updated));
    mock.updateDevice(kPhone, {{QStringLiteral("Alias"), QStringLiteral("Renamed")}});
    ASSERT_TRUE(recorder.waitFor(Kind::Updated, 2));
    // Signal strength alone is not a change worth reporting; the removal after it proves the
    // update would have arrived by then.
    mock.updateDevice(kPhone, {{QStringLiteral("RSSI"), QVariant::fromValue<qint16>(-40)}});
    mock.removeDevice(kAdapter, kTablet);
    ASSERT_TRUE(recorder.waitFor(Kind::Removed));

    const auto events = recorder.events();
    // A fifth event here would mean that the signal strength update was reported.
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events[1].id, kPhone);
    // An update carries just the property that changed, not the device's full set.
    EXPECT_EQ(events[1].properties, (QVariantMap{{DeviceProperty::IsConnected, true}}));
    EXPECT_EQ(events[2].properties,
              (QVariantMap{{DeviceProperty::Name, QStringLiteral("Renamed")}}));
    EXPECT_EQ(events[3].kind, Kind::Removed);
    EXPECT_EQ(events[3].id, kTablet);

    // The updates go into the copy, yet the checks read the original: copies of a
    // DeviceInformation share their state.
    DeviceInformation copy = phone;
    copy.Update({events[1].id, events[1].properties});
    copy.Update({events[2].id, events[2].properties});
    EXPECT_EQ(phone.Name(), QStringLiteral("Renamed"));
    EXPECT_EQ(phone.Properties().value(DeviceProperty::IsConnected), QVariant(true));

    recorder.clear();
    {
        // The stop ends on the event thread; held busy, that thread cannot have finished it
        // before the status is read.
        EventThreadHold hold(watcher);
        ASSERT_TRUE(hold.held());
        watcher.Stop();
        EXPECT_EQ(watcher.Status(), DeviceWatcherStatus::Stopping);
        // Stopped must not be raised before the event thread has run the stop. The end of this
        // block releases the thread.
        EXPECT_TRUE(recorder.events().isEmpty());
    }
    ASSERT_TRUE(recorder.waitFor(Kind::Stopped));
    EXPECT_EQ(watcher.Status(), DeviceWatcherStatus::Stopped);
    EXPECT_FALSE(mock.discovering(kAdapter));
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:04"),
                   QStringLiteral("Late"));
    // Nothing signals that an event will not come, so the test allows 300 ms for a wrong Added to
    // show up. The one event expected is Stopped.
    spinFor(300ms);
    ASSERT_EQ(recorder.events().size(), 1);
    EXPECT_EQ(recorder.events().first().thread, watcher.eventThread());
}

TEST_F(DeviceWatcherBluezTest, RestartRunsAFreshFirstPass) {
    mock.addAdapter(QStringLiteral("hci0"));
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:01"),
                   QStringLiteral("Phone One"));
    WatcherRecorder recorder;
    DeviceWatcherBluez watcher(mock.bus());
    recorder.attach(watcher);
    watcher.Start();
    watcher.Start(); // ignored while running
    ASSERT_TRUE(recorder.waitFor(Kind::EnumerationCompleted));
    watcher.Stop();
    ASSERT_TRUE(recorder.waitFor(Kind::Stopped));
    watcher.Start();
    // The recorder was not cleared, so the second completion overall is the one from the restart.
    ASSERT_TRUE(recorder.waitFor(Kind::EnumerationCompleted, 2));

    QList<Kind> kinds;
    for (const WatcherEvent& e : recorder.events())
        kinds.append(e.kind);
    // The device is reported again after the restart, as the new pass does not rely on what the
    // earlier one found. If the doubled Start() had run a second pass, extra events would show
    // before Stopped.
    EXPECT_EQ(kinds, (QList<Kind>{Kind::Added, Kind::EnumerationCompleted, Kind::Stopped,
                                  Kind::Added, Kind::EnumerationCompleted}));
    EXPECT_TRUE(mock.discovering(kAdapter));
}

TEST_F(DeviceWatcherBluezTest, AdapterAddedLaterGetsDiscovery) {
    WatcherRecorder recorder;
    DeviceWatcherBluez watcher(mock.bus());
    recorder.attach(watcher);
    watcher.Start();
    ASSERT_TRUE(recorder.waitFor(Kind::EnumerationCompleted));
    // Having no adapter is not an error: the pass completes, with its completion as the single
    // event.
    EXPECT_EQ(recorder.events().size(), 1);

    mock.addAdapter(QStringLiteral("hci0"));
    EXPECT_TRUE(waitUntil([&] { return mock.discovering(kAdapter); }));
}

TEST_F(DeviceWatcherBluezTest, MissingServiceAbortsWithoutEvents) {
    WatcherRecorder recorder;
    DeviceWatcherBluez watcher(mock.bus(), QStringLiteral("org.example.NoSuchService"));
    recorder.attach(watcher);
    watcher.Start();
    // An abort raises no event, so the status is polled instead of the recorder.
    ASSERT_TRUE(waitUntil([&] { return watcher.Status() == DeviceWatcherStatus::Aborted; }));
    watcher.Stop(); // nothing to stop: no Stopped follows
    spinFor(200ms);
    EXPECT_TRUE(recorder.events().isEmpty());
}

TEST_F(DeviceWatcherBluezTest, DestroyingARunningWatcherStopsIt) {
    mock.addAdapter(QStringLiteral("hci0"));
    WatcherRecorder recorder;
    auto watcher = std::make_unique<DeviceWatcherBluez>(mock.bus());
    recorder.attach(*watcher);
    watcher->Start();
    ASSERT_TRUE(recorder.waitFor(Kind::EnumerationCompleted));
    watcher.reset();
    // Checked with no wait after reset(): the destructor must have delivered Stopped by the time
    // it returns.
    EXPECT_EQ(recorder.count(Kind::Stopped), 1);
    EXPECT_FALSE(mock.discovering(kAdapter));
}

// Two adapters, as a machine with a second radio has: the setting keeps the list and the
// discovery to the adapter it names, by name or by address, including what arrives later.
TEST_F(DeviceWatcherBluezTest, TheAdapterSettingKeepsToItsAdapter) {
    mock.addAdapter(QStringLiteral("hci0"));
    mock.addAdapter(QStringLiteral("hci1")); // address 01:02:03:04:05:06
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:01"),
                   QStringLiteral("Seen by hci0"));
    mock.addDevice(QStringLiteral("hci1"), QStringLiteral("AA:BB:CC:DD:EE:02"),
                   QStringLiteral("Seen by hci1"));
    const QString hci1 = QStringLiteral("/org/bluez/hci1");
    struct Row {
        const char* setting;
        QStringList listed;
        bool discovering0, discovering1;
    };
    // The expected values are the names listed and the discovery state of hci0 and hci1 after the
    // first pass. An empty setting means every adapter, and hci7 matches none, yet its pass still
    // completes. The hci1 row must stay last, because it adds devices that would change the lists
    // of the others.
    const Row rows[] = {
        {"", {"Seen by hci0", "Seen by hci1"}, true, true},
        {"01:02:03:04:05:06", {"Seen by hci1"}, false, true},
        {"hci7", {}, false, false},
        {"hci1", {"Seen by hci1"}, false, true}, // then devices arrive on both
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        // Set before the watcher is built and kept until after it is destroyed, so the setting
        // holds for its whole life.
        ScopedEnv env("PIVORA_BLUEZ_ADAPTER", QByteArray(row.setting));
        WatcherRecorder recorder;
        DeviceWatcherBluez watcher(mock.bus());
        recorder.attach(watcher);
        watcher.Start();
        ASSERT_TRUE(recorder.waitFor(Kind::EnumerationCompleted));
        QStringList listed;
        for (const WatcherEvent& e : recorder.events()) {
            if (e.kind == Kind::Added)
                listed << e.name;
        }
        // The order in which devices are reported is not part of the check.
        listed.sort();
        EXPECT_EQ(listed, row.listed);
        EXPECT_EQ(mock.discovering(kAdapter), row.discovering0);
        EXPECT_EQ(mock.discovering(hci1), row.discovering1);
        if (QByteArray(row.setting) == "hci1") {
            // The device on the wrong adapter arrives first, so it would normally have been
            // reported before the one awaited below.
            mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:03"),
                           QStringLiteral("Later on hci0"));
            mock.addDevice(QStringLiteral("hci1"), QStringLiteral("AA:BB:CC:DD:EE:04"),
                           QStringLiteral("Later on hci1"));
            // Two in total: one from the first pass and one that arrived later. The short spin
            // then gives a stray third the chance to appear.
            ASSERT_TRUE(recorder.waitFor(Kind::Added, 2));
            spinFor(200ms);
            EXPECT_EQ(recorder.events().last().name, QStringLiteral("Later on hci1"));
            EXPECT_EQ(recorder.count(Kind::Added), 2);
        }
        watcher.Stop();
        // Discovery must have ended before the next row, which may expect it off on an adapter
        // where this row had it on.
        ASSERT_TRUE(recorder.waitFor(Kind::Stopped));
    }
}

// BlueZ busy for a while: the first pass, the stop and the destructor all come while it cannot
// answer. The UI thread never waits for it, and what BlueZ answers still arrives.
TEST_F(DeviceWatcherBluezTest, ASlowBluezNeverHoldsTheUiThread) {
    mock.addAdapter(QStringLiteral("hci0"));
    mock.addDevice(QStringLiteral("hci0"), QStringLiteral("AA:BB:CC:DD:EE:01"),
                   QStringLiteral("Phone One"));
    WatcherRecorder recorder;
    auto watcher = std::make_unique<DeviceWatcherBluez>(mock.bus());
    recorder.attach(*watcher);
    // Measures from here on, so the blocking calls that set up the mock do not count.
    UiThreadGaps gaps;

    mock.stall(2s);
    watcher->Start();
    ASSERT_TRUE(recorder.waitFor(Kind::EnumerationCompleted));
    EXPECT_EQ(recorder.count(Kind::Added), 1);
    // This call blocks the test's thread, but the completion shows that BlueZ is answering again,
    // so it is short and adds no long gap.
    EXPECT_TRUE(mock.discovering(kAdapter));

    mock.stall(2s);
    watcher->Stop();
    ASSERT_TRUE(recorder.waitFor(Kind::Stopped));

    // Destroyed while BlueZ has not yet answered the next first pass.
    recorder.clear();
    mock.stall(2s);
    watcher->Start();
    watcher.reset();
    // The limit lies below the shorter of the two waits, so even one of them on this thread would
    // fail. It is read before the last discovering() call, which itself blocks until the stall is
    // over.
    EXPECT_LT(gaps.longest(), 1500ms); // a wait on the bus: its 2 s stall, or a 5 s timeout
    // The recorder was cleared before this start, so the single Stopped belongs to the destructor.
    // No Added may come from a pass that was cut short.
    EXPECT_EQ(recorder.count(Kind::Stopped), 1);
    EXPECT_EQ(recorder.count(Kind::Added), 0);

    // What was sent meanwhile is taken in order: discovery has ended.
    EXPECT_FALSE(mock.discovering(kAdapter));
}

// A BlueZ that holds its name but never answers: the first pass gives up when its call times
// out, and the watcher aborts without an event; stopping and destroying it never wait.
TEST_F(DeviceWatcherBluezTest, ABluezThatNeverAnswersAbortsWithoutHoldingTheUiThread) {
    mock.addAdapter(QStringLiteral("hci0"));
    WatcherRecorder recorder;
    auto watcher = std::make_unique<DeviceWatcherBluez>(mock.bus());
    recorder.attach(*watcher);
    UiThreadGaps gaps;
    // Frozen after the adapter was added, since that call needs an answer.
    mock.freeze();
    watcher->Start();
    EXPECT_TRUE(waitUntil([&] { return watcher->Status() == DeviceWatcherStatus::Aborted; }));
    // An aborted watcher can be started again. Stopping it while the new pass still waits for its
    // answer must raise Stopped, unlike a stop after the abort itself.
    watcher->Start();
    watcher->Stop();
    ASSERT_TRUE(recorder.waitFor(Kind::Stopped));
    // The same once more, this time ended by the destructor while the first call is still
    // unanswered.
    watcher->Start();
    watcher.reset();
    EXPECT_LT(gaps.longest(), 1500ms); // a wait on the bus: its 2 s stall, or a 5 s timeout
    EXPECT_EQ(recorder.count(Kind::Added), 0);
    // A pass that got no answer must not look like one that completed and found nothing.
    EXPECT_EQ(recorder.count(Kind::EnumerationCompleted), 0);
    mock.thaw();
}
