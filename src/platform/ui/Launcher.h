// Opens an address in the desktop's default handler (a browser for web addresses, the file's
// application for local files), after the caller has returned. Tests replace the handler of a
// scheme with QDesktopServices::setUrlHandler. Any thread may start it; it runs on the UI thread.
#pragma once

#include <QUrl>
#include <qcorotask.h>

namespace pivora::platform {

class Launcher {
public:
    // True when a handler took the address; a relative address is refused.
    static QCoro::Task<bool> LaunchUriAsync(QUrl uri);
};

} // namespace pivora::platform
