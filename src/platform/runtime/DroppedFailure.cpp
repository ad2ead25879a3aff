/*
 * Writes the exception being handled to a logging category, at a chosen level, without letting a
 * new exception out.
 */
#include "platform/runtime/DroppedFailure.h"

#include <exception>

namespace pivora::platform {

namespace {

QDebug streamFor(const QLoggingCategory& category, QtMsgType level) {
    const QMessageLogger logger;
    switch (level) {
    case QtInfoMsg:
        return logger.info(category);
    case QtWarningMsg:
        return logger.warning(category);
    case QtCriticalMsg:
    case QtFatalMsg: // a dropped failure never ends the program
        return logger.critical(category);
    case QtDebugMsg:
        break;
    }
    return logger.debug(category);
}

} // namespace

// The category is checked first, so a disabled one costs no formatting. With "cache" and "failed"
// the line starts "cache failed: ".
void logDroppedFailure(const QLoggingCategory& (*category)(), const char* where,
                       const char* outcome, QtMsgType level) noexcept {
    if (!category().isEnabled(level))
        return;
    // Building the text may itself throw; the outer catch swallows that, as an escape from a
    // noexcept function would terminate the program.
    try {
        QDebug stream = streamFor(category(), level);
        stream.nospace().noquote() << where << ' ' << outcome << ": ";
        const std::exception_ptr error = std::current_exception();
        if (!error) {
            stream << "unknown error";
            return;
        }
        try {
            // Rethrowing is how the stored exception's type is recovered.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            stream << e.what();
        } catch (...) {
            stream << "unknown error";
        }
    } catch (...) {
    }
}

} // namespace pivora::platform
