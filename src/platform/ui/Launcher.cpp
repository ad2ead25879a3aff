/*
 * Refuses unusable addresses, then opens the rest through the UI dispatcher and returns the
 * handler's answer.
 */
#include "platform/ui/Launcher.h"

#include "platform/runtime/CoreDispatcher.h"

#include <QDesktopServices>
#include <memory>

namespace pivora::platform {

QCoro::Task<bool> Launcher::LaunchUriAsync(QUrl uri) {
    if (!uri.isValid() || uri.isRelative())
        co_return false;
    // Shared by the coroutine and the queued closure, so the flag outlives whichever goes first.
    auto opened = std::make_shared<bool>(false);
    auto open = [uri, opened] {
        *opened = QDesktopServices::openUrl(uri);
    };
    co_await CoreDispatcher::ui().RunAsync(CoreDispatcherPriority::Normal, std::move(open));
    co_return *opened;
}

} // namespace pivora::platform
