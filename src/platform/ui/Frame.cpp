/*
 * Swaps pages so that the old one stays in place until its replacement exists. A cancel or a
 * failed build returns before any member changes, which leaves the current page shown. After a
 * successful build the new page is recorded, the old one is notified and released, and only then
 * is the new one shown and notified.
 */
#include "platform/ui/Frame.h"

#include "platform/Logging.h"
#include "platform/ui/Page.h"

#include <QVBoxLayout>

namespace pivora::platform {

Frame::Frame(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
}

Frame::~Frame() = default;

bool Frame::Navigate(const PageType& pageType, const QVariant& parameter) {
    // Null on the first navigation, which therefore has no leaving steps.
    Page* left = content_;
    if (left) {
        NavigatingCancelEventArgs leaving{pageType.FullName};
        left->OnNavigatingFrom(leaving);
        if (leaving.Cancel)
            return false;
    }

    Page* page = nullptr;
    try {
        page = pageType.create();
    } catch (const std::exception& error) {
        qCWarning(lcApp) << "page" << pageType.FullName << "could not be built:" << error.what();
        // The exception is captured inside the catch block, where current_exception() still refers
        // to it, so a handler can rethrow it later.
        const NavigationFailedEventArgs failed{pageType.FullName, std::current_exception()};
        for (const auto& handler : navigationFailed_)
            handler(this, failed);
        return false;
    } catch (...) {
        qCWarning(lcApp) << "page" << pageType.FullName << "could not be built";
        const NavigationFailedEventArgs failed{pageType.FullName, std::current_exception()};
        for (const auto& handler : navigationFailed_)
            handler(this, failed);
        return false;
    }
    ++navigations_;
    // Set only after create() has returned, so a page's constructor cannot rely on its frame yet.
    page->frame_ = this;
    // From here Content() gives the new page, even while the old page's OnNavigatedFrom runs.
    content_ = page;
    layout_->addWidget(page);

    if (left) {
        left->OnNavigatedFrom(NavigationEventArgs{parameter, pageType.FullName});
        layout_->removeWidget(left);
        left->hide();
        left->leave();
    }
    page->show();
    page->OnNavigatedTo(NavigationEventArgs{parameter, pageType.FullName});
    return true;
}

} // namespace pivora::platform
