#pragma once
// The remote's touch-focus line: "FOCUSING", x, y, w, h and "On" or "Off", each followed by
// ":::", then "\r\n". Not a command line; the phone reads it. Stateless; any thread.

#include "protocol/BluetoothServiceEnum.h"

#include <string>
#include <string_view>

namespace pivora {

struct TouchFocusLine {
    // ASCII bytes of the whole line. decimalSeparator is the user's locale's in UTF-8, "." by
    // default; like every other non-ASCII character it goes out as '?'.
    static std::string Build(double x, double y, double w, double h,
                             BluetoothServiceEnum::TouchFocusMode mode,
                             std::string_view decimalSeparator = ".");

    // The shortest digits that read back as the same double, laid out as a general number
    // format does: plain digits (240, 0.5, 0.0001) for decimal exponents from -4 to 14,
    // otherwise d.dddE+XX. NaN and infinities as "NaN", "Infinity", "-Infinity".
    static std::string FormatNumber(double value, std::string_view decimalSeparator = ".");
};

} // namespace pivora
