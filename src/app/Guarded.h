// Runs a handler body that drops its failures: the user sees nothing, and a developer who
// switches on pivora.app at debug level sees what was dropped and where.
#pragma once

#include "platform/Logging.h"
#include "platform/runtime/DroppedFailure.h"

#include <utility>

namespace pivora {

template <typename Body> void guarded(const char* where, Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        platform::logDroppedFailure(lcApp, where, "dropped");
    }
}

} // namespace pivora
