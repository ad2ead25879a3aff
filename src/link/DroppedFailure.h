// For the places where a link end drops a failure on purpose: the user learns nothing, and a
// developer who switches pivora.link on learns what was dropped. Call inside a catch block.
#pragma once

#include "platform/Logging.h"

#include <exception>

namespace pivora {

inline void logDroppedFailure(const char* where) {
    try {
        throw;
    } catch (const std::exception& error) {
        qCDebug(lcLink) << where << "failed:" << error.what();
    } catch (...) {
        qCDebug(lcLink) << where << "failed";
    }
}

} // namespace pivora
