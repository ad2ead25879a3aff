// Sees each text a page's UpdateStatus puts on its status line, at the moment it is put there,
// texts replaced at once included. The app installs none; a test installs one to follow a page's
// status over time. One at a time; installed, told and removed on the UI thread.
#pragma once

class QString;

namespace pivora {

class ModePage;

class StatusObserver {
public:
    // Tells the installed observer, if there is one.
    static void notify(ModePage& page, const QString& text);

    StatusObserver(const StatusObserver&) = delete;
    StatusObserver& operator=(const StatusObserver&) = delete;

protected:
    StatusObserver() = default;
    virtual ~StatusObserver();
    // Made whole first, then installed; removed first when it goes.
    void install();
    void uninstall();

private:
    virtual void statusShown(ModePage& page, const QString& text) = 0;
};

} // namespace pivora
