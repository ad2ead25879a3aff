// The display the window is on: its logical dots per inch, 96 at 100% scale and more on scaled
// displays. UI thread.
#pragma once

namespace pivora::platform {

class DisplayInformation {
public:
    static DisplayInformation GetForCurrentView();
    float LogicalDpi() const { return logicalDpi_; }

private:
    explicit DisplayInformation(float dpi) : logicalDpi_(dpi) {}
    float logicalDpi_;
};

} // namespace pivora::platform
