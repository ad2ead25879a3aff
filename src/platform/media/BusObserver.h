// Hands every message of one pipeline's bus to a handler on the Qt event loop of the thread that
// made the observer (the UI thread). Owned by the capture; stops handing over when destroyed.
#pragma once

#include "platform/media/GstHandle.h"

#include <QObject>
#include <functional>
#include <memory>

namespace pivora::platform {

class BusObserver : public QObject {
public:
    using Handler = std::function<void(GstMessage*)>;

    // `posted` runs on the posting thread before the message is queued, for the few waits that
    // cannot spin the event loop (a close that finishes a recording); `queued` runs later here.
    BusObserver(GstBus* bus, Handler queued, Handler posted = {}, QObject* parent = nullptr);
    ~BusObserver() override;

protected:
    bool event(QEvent* event) override;

private:
    struct Link;
    static GstBusSyncReply onSync(GstBus* bus, GstMessage* message, gpointer data);

    GstBusHandle bus_;
    Handler queued_;
    std::shared_ptr<Link> link_;
};

} // namespace pivora::platform
