// For the places that drop a failure on purpose: the user learns nothing, and a developer who
// switches the module's category on learns what was dropped and why. Any thread; call inside a
// catch block.
#pragma once

#include <QLoggingCategory>

namespace pivora::platform {

// Logs "<where> <outcome>: <what the failure says>" ("unknown error" for one that is no
// std::exception) under a category as Q_DECLARE_LOGGING_CATEGORY declares it. Never throws, so
// a catch block stays the end of its failure.
void logDroppedFailure(const QLoggingCategory& (*category)(), const char* where,
                       const char* outcome = "failed", QtMsgType level = QtDebugMsg) noexcept;

} // namespace pivora::platform
