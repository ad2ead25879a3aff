// Runs a handler body that drops its failures: the user sees nothing, and a developer who
// switches on pivora.app at debug level sees what was dropped and where.
#pragma once

#include "platform/Logging.h"

#include <exception>
#include <utility>

namespace pivora {

template <typename Body> void guarded(const char* where, Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        qCDebug(lcApp) << where << "dropped:" << error.what();
    } catch (...) {
        qCDebug(lcApp) << where << "dropped a failure";
    }
}

} // namespace pivora
