// One error a pipeline reported, and whether it means that access to the device was refused.
// A value; any thread.
#pragma once

#include <QString>
#include <gst/gst.h>

namespace pivora::platform {

struct CaptureError {
    QString message; // the element's own text, as users may see it
    QString debug;   // details for developers
    QString source;  // name of the element that reported it
    int code = 0;
    bool accessDenied = false;

    // From an error message on the bus.
    static CaptureError fromMessage(GstMessage* message);
    // Refused access: the resource domain's "not authorized", or EACCES/EPERM in the details
    // (v4l2src and pulsesrc give the system error's text there).
    static bool isAccessDenied(const GError* error, const char* debug);
};

} // namespace pivora::platform
