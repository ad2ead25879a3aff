#pragma once
// The remote's touch-focus line: "FOCUSING", x, y, w, h and "On" or "Off", each followed by
// ":::", then "\r\n". Not a command line; the phone reads it. Stateless; any thread.

#include "protocol/BluetoothServiceEnum.h"

#include <string>

namespace pivora {

struct TouchFocusLine {
    // ASCII bytes of the whole line. decimalSeparator is the user's locale's, '.' by default.
    static std::string Build(double x, double y, double w, double h,
                             BluetoothServiceEnum::TouchFocusMode mode,
                             char decimalSeparator = '.');

    // The shortest digits that read back as the same double, laid out as a general number
    // format does: plain digits (240, 0.5, 0.0001) for decimal exponents from -4 to 14,
    // otherwise d.dddE+XX. NaN and infinities as "NaN", "Infinity", "-Infinity".
    static std::string FormatNumber(double value, char decimalSeparator = '.');
};

} // namespace pivora
