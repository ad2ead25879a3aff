// The application: creates the window's frame at the first launch, shows the remote page, and
// takes suspension (which saves nothing). UI thread; lives as long as the process.
#pragma once

#include "platform/ui/Application.h"
#include "platform/ui/Frame.h"

namespace pivora {

class App : public platform::Application {
    Q_OBJECT
public:
    App();

    void InitializeComponent();
    void OnLaunched(const platform::LaunchActivatedEventArgs& e) override;

    // Throws the error for a page that could not be built: "Failed to load Page " and its type.
    static void OnNavigationFailed(platform::Frame* sender,
                                   const platform::NavigationFailedEventArgs& e);
    void OnSuspending(QObject* sender, const platform::SuspendingEventArgs& e);

private:
    bool _contentLoaded = false;
};

} // namespace pivora
