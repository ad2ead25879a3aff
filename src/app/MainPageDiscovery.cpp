// The remote page's device discovery: the connect button, the watcher and its five handlers.
#include "app/Guarded.h"
#include "app/MainPage.h"
#include "platform/ui/ListView.h"

namespace pivora {

using platform::CoreDispatcherPriority;
using platform::DeviceInformation;
using platform::DeviceInformationUpdate;
using platform::DeviceWatcher;
using platform::DeviceWatcherStatus;

namespace {

const QString kBluetoothFilter =
    QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{e0cbf06c-cd8b-4647-bb8a-263b43f0f974}\")");

// The hint goes with counts after an addition or a finished enumeration; a removal reports the
// bare count, such as "2 devices found."
QString foundText(int count, bool withHint) {
    return withHint ? QStringLiteral("%1 devices found. Double click to connect for Android app.")
                          .arg(count)
                    : QStringLiteral("%1 devices found.").arg(count);
}

// Notices go to whichever page is current and are dropped when there is none.
void notifyCurrent(const QString& text) {
    if (MainPage::Current)
        MainPage::Current->NotifyUser(text, MainPage::NotifyType::StatusMessage);
}

} // namespace

// The old entries are cleared and the list is bound before the search starts, so the devices of a
// new search do not pile up behind those of the last one.
void MainPage::AppBarButtonConnect_Click() {
    guarded("connect", [&] {
        StackPanelListDevices->setVisible(true);
        if (resultCollection && resultCollection->Size() > 0)
            resultCollection->Clear();
        ListViewDevices->setItemsSource(resultCollection.get());
        PrepareDeviceWather();
    });
}

void MainPage::PrepareDeviceWather() {
    notifyCurrent(QStringLiteral("Device lookup started."));
    StartUnpairedDeviceWatcher();
}

// Replaces any running watcher with a new one. All five handlers are connected before Start() so
// that no early event is missed, and each hands its work to the UI thread through post.
void MainPage::StartUnpairedDeviceWatcher() {
    if (deviceWatcher)
        StopWatcher();
    deviceWatcher =
        DeviceInformation::CreateWatcher(kBluetoothFilter,
                                         {QStringLiteral("System.Devices.Aep.DeviceAddress"),
                                          QStringLiteral("System.Devices.Aep.IsConnected")},
                                         platform::DeviceInformationKind::AssociationEndpoint);
    // Marks the bodies posted by this watcher. If the previous one posted with 1 and the counter
    // is now 2, its late bodies fail the comparison and are dropped, including the Stopped body
    // that would empty the new list.
    const quint64 generation = ++watcherGeneration;
    DeviceWatcher* watcher = deviceWatcher.get();
    // The pointer turns null when the page is destroyed, so a body that is still queued can detect
    // that.
    const QPointer<MainPage> page(this);
    // Each handler runs on the watcher's thread and only posts its body; a body finds out on
    // the UI thread whether its page is still shown and still runs this discovery. A left
    // page's bodies would write their counts on the page that replaced it.
    auto post = [page, generation](CoreDispatcherPriority priority, auto body) {
        // The body is copied into the posted function, so the device data it captured by value
        // outlives the event that brought it.
        platform::CoreDispatcher::ui().post(priority, [page, generation, body] {
            if (page && !page->isLeft() && page->watcherGeneration == generation &&
                page->resultCollection)
                body(*page, *page->resultCollection);
        });
    };
    // The direct connection keeps the handler on the thread that raises the event, and using the
    // watcher as the context ends the connection when the watcher is destroyed.
    connect(
        watcher, &DeviceWatcher::Added, watcher,
        [post](DeviceWatcher*, DeviceInformation info) {
            // Additions are posted at Normal and the other four events at Low. An update or
            // removal that runs before its device is listed finds no row and changes nothing.
            post(CoreDispatcherPriority::Normal, [info](MainPage&, DeviceCollection& list) {
                // Devices without a name never enter the list, so later updates and removals for
                // them match no row.
                if (info.Name().isEmpty())
                    return;
                auto item = std::make_shared<DeviceDisplayItem>(info);
                list.Append(item);
                // A shared pointer inside the item's own connection would keep the item alive for
                // good, so the handler holds a weak one.
                std::weak_ptr<DeviceDisplayItem> weak = item;
                QObject::connect(item.get(), &DeviceDisplayItem::PropertyChanged, &list,
                                 [&list, weak] {
                                     // The row is looked up at the moment of the change because
                                     // removals shift the rows; a negative row means the item is
                                     // no longer listed. With the list as context, the connection
                                     // ends before the reference to it can dangle.
                                     const int row = list.IndexOf(weak.lock());
                                     if (row >= 0)
                                         list.NotifyChanged(row);
                                 });
                notifyCurrent(foundText(list.Size(), true));
            });
        },
        Qt::DirectConnection);
    connect(
        watcher, &DeviceWatcher::Updated, watcher,
        [post](DeviceWatcher*, DeviceInformationUpdate update) {
            post(CoreDispatcherPriority::Low, [update](MainPage&, DeviceCollection& list) {
                for (int row = 0; row < list.Size(); ++row) {
                    if (list.at(row)->Id() == update.Id) {
                        list.at(row)->Update(update);
                        list.NotifyChanged(row);
                        break;
                    }
                }
            });
        },
        Qt::DirectConnection);
    connect(
        watcher, &DeviceWatcher::EnumerationCompleted, watcher,
        [post](DeviceWatcher*) {
            // Also covers a search that found nothing: no addition has reported a count then, so
            // this one reads 0.
            post(CoreDispatcherPriority::Low, [](MainPage&, DeviceCollection& list) {
                notifyCurrent(foundText(list.Size(), true));
            });
        },
        Qt::DirectConnection);
    connect(
        watcher, &DeviceWatcher::Removed, watcher,
        [post](DeviceWatcher*, DeviceInformationUpdate update) {
            post(CoreDispatcherPriority::Low, [update](MainPage&, DeviceCollection& list) {
                // The loop ends at the first match because removing a row shifts those behind it.
                // The count is reported even if no row matched.
                for (int row = 0; row < list.Size(); ++row) {
                    if (list.at(row)->Id() == update.Id) {
                        list.RemoveAt(row);
                        break;
                    }
                }
                notifyCurrent(foundText(list.Size(), false));
            });
        },
        Qt::DirectConnection);
    // Takes effect only when no newer search has begun, so a plain StopWatcher() empties the list
    // while a restart does not.
    connect(
        watcher, &DeviceWatcher::Stopped, watcher,
        [post](DeviceWatcher*) {
            post(CoreDispatcherPriority::Low,
                 [](MainPage&, DeviceCollection& list) { list.Clear(); });
        },
        Qt::DirectConnection);
    deviceWatcher->Start();
}

// Does not advance watcherGeneration, so bodies already posted by this watcher still run until
// another search starts.
void MainPage::StopWatcher() {
    if (!deviceWatcher)
        return;
    // Stop() is called only in the two running states; in any other state the watcher is simply
    // destroyed.
    const auto status = deviceWatcher->Status();
    if (status == DeviceWatcherStatus::Started ||
        status == DeviceWatcherStatus::EnumerationCompleted)
        deviceWatcher->Stop();
    // Destroying it waits for its thread; the Stopped event is already on its way.
    deviceWatcher.reset();
}

} // namespace pivora
