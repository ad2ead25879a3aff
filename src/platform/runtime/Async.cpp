/*
 * Logs an exception that ended a detached task as a warning, rethrowing it so that the logging
 * happens while it is current.
 */
#include "platform/runtime/Async.h"

#include "platform/Logging.h"
#include "platform/runtime/DroppedFailure.h"

namespace pivora::platform::detail {

void logDroppedException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        logDroppedFailure(lcPlatform, "fire-and-forget task", "ended with an exception",
                          QtWarningMsg);
    }
}

} // namespace pivora::platform::detail
