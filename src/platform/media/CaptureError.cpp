/*
 * Turns a pipeline's error message into a plain value that no longer depends on the message, and
 * decides whether it means refused access.
 */
#include "platform/media/CaptureError.h"

#include <cerrno>
#include <memory>

namespace pivora::platform {

bool CaptureError::isAccessDenied(const GError* error, const char* debug) {
    // Error codes are unique only within their domain, so both are compared.
    if (error && error->domain == GST_RESOURCE_ERROR &&
        error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED)
        return true;
    const QString details = QString::fromUtf8(debug ? debug : "");
    // Looks for the system's own wording, such as "Permission denied" for EACCES, in the debug
    // text.
    for (int code : {EACCES, EPERM})
        if (details.contains(qt_error_string(code), Qt::CaseInsensitive))
            return true;
    return false;
}

CaptureError CaptureError::fromMessage(GstMessage* message) {
    CaptureError result;
    // Null or another kind of message gives the default value, with empty texts and code 0.
    if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return result;
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    // Parsing hands over both allocations, and these owners free them on every way out.
    std::unique_ptr<GError, decltype(&g_error_free)> errorOwner(error, g_error_free);
    std::unique_ptr<gchar, decltype(&g_free)> debugOwner(debug, g_free);
    result.message = QString::fromUtf8(error ? error->message : "Unknown capture error");
    result.debug = QString::fromUtf8(debug ? debug : "");
    result.code = error ? error->code : 0;
    if (GST_MESSAGE_SRC(message))
        result.source = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
    result.accessDenied = isAccessDenied(error, debug);
    return result;
}

} // namespace pivora::platform
