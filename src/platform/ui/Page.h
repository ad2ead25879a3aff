// The base of the app's pages: the dispatcher, the frame that shows it, the markup's base address
// and the navigation hooks the frame calls. UI thread only. The frame owns a shown page; a page it
// has left deletes itself once its leaving steps are done (see holdWhileLeaving).
#pragma once

#include "platform/runtime/CoreDispatcher.h"
#include "platform/ui/Frame.h"

#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

namespace pivora::platform {

class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(QWidget* parent = nullptr);
    ~Page() override;

    CoreDispatcher& Dispatcher() const { return CoreDispatcher::ui(); }
    // Null until a frame has navigated to the page.
    platform::Frame* Frame() const { return frame_; }
    // The address of the page's markup; relative asset addresses resolve against it.
    QUrl BaseUri() const { return baseUri_; }
    void setBaseUri(const QUrl& uri) { baseUri_ = uri; }

    QVariant DataContext() const { return dataContext_; }
    void setDataContext(const QVariant& context) { dataContext_ = context; }

    // True once the frame has moved on to another page.
    bool isLeft() const { return left_; }

    // Keeps a left page alive while a leaving step still waits; the page deletes itself once
    // it has been left and the last hold is gone.
    class LeaveHold {
    public:
        LeaveHold() = default;
        LeaveHold(LeaveHold&& other) noexcept : page_(std::exchange(other.page_, nullptr)) {}
        LeaveHold& operator=(LeaveHold&& other) noexcept;
        ~LeaveHold() { release(); }

    private:
        friend class Page;
        explicit LeaveHold(Page* page);
        void release();
        QPointer<Page> page_;
    };
    LeaveHold holdWhileLeaving() { return LeaveHold(this); }

protected:
    friend class platform::Frame;
    virtual void OnNavigatedFrom(const NavigationEventArgs&) {}
    virtual void OnNavigatedTo(const NavigationEventArgs&) {}
    virtual void OnNavigatingFrom(NavigatingCancelEventArgs&) {}

private:
    void leave();
    void releaseHold();

    platform::Frame* frame_ = nullptr;
    QUrl baseUri_;
    QVariant dataContext_;
    bool left_ = false;
    int holds_ = 0;
};

} // namespace pivora::platform
