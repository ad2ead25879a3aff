/*
 * Logs the exception that ended a task nobody awaits; rethrowing it here is what gives access to
 * its type and message.
 */
#include "platform/runtime/Async.h"

#include "platform/Logging.h"

namespace pivora::platform::detail {

void logDroppedException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qCWarning(lcPlatform) << "fire-and-forget task ended with an exception:" << e.what();
    } catch (...) {
        qCWarning(lcPlatform) << "fire-and-forget task ended with a non-standard exception";
    }
}

} // namespace pivora::platform::detail
