#include "app/StatusObserver.h"

#include <QtGlobal>

namespace pivora {

namespace {
StatusObserver* current = nullptr;
}

StatusObserver::~StatusObserver() {
    uninstall();
}

void StatusObserver::notify(ModePage& page, const QString& text) {
    if (current)
        current->statusShown(page, text);
}

void StatusObserver::install() {
    if (current)
        qFatal("one status observer at a time");
    current = this;
}

void StatusObserver::uninstall() {
    if (current == this)
        current = nullptr;
}

} // namespace pivora
