// What both pages' chrome does: the help and privacy addresses and their launch, the mode switch,
// the window-size request and the empty handler. UI thread; stateless.
#pragma once

#include <QUrl>

namespace pivora::platform {
class Page;
}

namespace pivora {

class PageChrome {
public:
    // Fixed at build time; by default the user guide and privacy pages installed with the app,
    // or those in the source tree when the app runs from its build folder.
    static QUrl HelpUri();
    static QUrl PrivacyUri();

    // Start the launch without waiting; a failure to start it is dropped.
    static void OpenHelp();
    static void OpenPrivacy();

    // Navigate `page`'s frame to a new page of that mode unless the app is in it already; a
    // failure is dropped.
    static void SwitchToCameraMode(platform::Page* page);
    static void SwitchToRemoteMode(platform::Page* page);

    // On every size change of a page's root grid.
    static void RequestWindowSize();

    static void Empty() {}
};

} // namespace pivora
