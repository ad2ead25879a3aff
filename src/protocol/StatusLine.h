#pragma once
// The camera's status texts for the remote: a capture response line whose Value the remote
// shows, with the phone's "videostatus@..." convention for video recording progress.
// Stateless; any thread.

#include "protocol/CommandData.h"

#include <optional>
#include <string>
#include <string_view>

namespace pivora {

struct StatusLine {
    // CAMERA_ACTION, CAMERA_ACTION_CAPTURE, RESPONSE_ACTION, text, SUCCESS, SUCCESS.
    static std::optional<std::string> Build(std::string_view text);

    // Type, Name and Mode of a status line; CommonValue and Code are not looked at.
    static bool IsStatusLine(const CommandData& command);

    // The text to show for a status line's Value. A Value that begins with "videostatus@" in
    // any letter case is split at every '@': "start" and "stop" (any case) give fixed texts,
    // "recording" the third part; none when that part is missing (nothing is shown); any other
    // word gives the whole Value.
    static std::optional<std::string> TextToShow(std::string_view value);
};

} // namespace pivora
