#include "platform/ui/Page.h"

namespace pivora::platform {

Page::Page(QWidget* parent) : QWidget(parent) {}

Page::~Page() = default;

Page::LeaveHold::LeaveHold(Page* page) : page_(page) {
    ++page->holds_;
}

Page::LeaveHold& Page::LeaveHold::operator=(LeaveHold&& other) noexcept {
    if (this != &other) {
        release();
        page_ = std::exchange(other.page_, nullptr);
    }
    return *this;
}

void Page::LeaveHold::release() {
    if (auto* page = page_.data())
        page->releaseHold();
    page_ = nullptr;
}

void Page::leave() {
    left_ = true;
    // Later, not now: the page may be inside one of its own handlers.
    if (holds_ == 0)
        deleteLater();
}

void Page::releaseHold() {
    if (--holds_ == 0 && left_)
        deleteLater();
}

} // namespace pivora::platform
