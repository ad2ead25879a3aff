#include "platform/media/BusObserver.h"

#include <QCoreApplication>
#include <QEvent>
#include <mutex>

namespace pivora::platform {

namespace {

const QEvent::Type kBusMessage = QEvent::Type(QEvent::registerEventType());

class BusMessageEvent : public QEvent {
public:
    explicit BusMessageEvent(GstMessageHandle message)
        : QEvent(kBusMessage), message(std::move(message)) {}
    GstMessageHandle message;
};

} // namespace

// Shared with the bus's sync handler, which may still be running on a streaming thread while the
// observer is destroyed; the mutex makes the two meet safely.
struct BusObserver::Link {
    std::mutex mutex;
    BusObserver* target = nullptr;
    Handler posted;
};

BusObserver::BusObserver(GstBus* bus, Handler queued, Handler posted, QObject* parent)
    : QObject(parent), bus_(GstBusHandle::ref(bus)), queued_(std::move(queued)),
      link_(std::make_shared<Link>()) {
    link_->target = this;
    link_->posted = std::move(posted);
    // The handler gets its own heap-held reference to the link, freed by the notify function when
    // the handler is replaced.
    gst_bus_set_sync_handler(bus_.get(), &BusObserver::onSync, new std::shared_ptr<Link>(link_),
                             [](gpointer p) { delete static_cast<std::shared_ptr<Link>*>(p); });
}

BusObserver::~BusObserver() {
    {
        std::lock_guard lock(link_->mutex);
        // Clearing the target waits for a handler in progress; one that starts later finds null
        // and does nothing.
        link_->target = nullptr;
    }
    gst_bus_set_sync_handler(bus_.get(), nullptr, nullptr, nullptr);
}

GstBusSyncReply BusObserver::onSync(GstBus*, GstMessage* message, gpointer data) {
    // A handler that drops a message owns the bus's reference to it; each message holds its
    // source, so one not given back keeps the whole pipeline alive.
    GstMessageHandle owned = GstMessageHandle::adopt(message);
    Link& link = **static_cast<std::shared_ptr<Link>*>(data);
    std::lock_guard lock(link.mutex);
    if (link.target) {
        if (link.posted)
            link.posted(message);
        QCoreApplication::postEvent(link.target, new BusMessageEvent(std::move(owned)));
    }
    return GST_BUS_DROP;
}

bool BusObserver::event(QEvent* event) {
    if (event->type() != kBusMessage)
        return QObject::event(event);
    if (queued_)
        queued_(static_cast<BusMessageEvent*>(event)->message.get());
    return true;
}

} // namespace pivora::platform
