/*
 * Writes a touch-focus request as one text line: a keyword, four numbers and a mode, each followed
 * by the separator, then the terminator. FormatNumber takes the shortest digits that round-trip
 * and lays them out itself, so the decimal separator is the caller's choice.
 */
#include "protocol/TouchFocusLine.h"

#include "protocol/AppShared.h"
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/DecimalText.h"
#include "protocol/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace pivora {

std::string TouchFocusLine::FormatNumber(double value, std::string_view decimalSeparator) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";

    // Shortest round-trip digits and exponent, e.g. "-2.4e+02".
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const auto e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exponent = 0;
    // Skips a '+', which from_chars rejects, but keeps a '-', which it reads: "e+02" gives 2,
    // "e-05" gives -5.
    const auto exponentText = sci.substr(e + 1 + (sci[e + 1] == '+'));
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    std::string out;
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    // From here the number is its bare digits with the point after the first one, shifted by
    // exponent.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }

    // Very large or small magnitudes keep an exponent of at least two digits: 1e15 becomes
    // "1E+15", 0.00001 becomes "1E-05".
    if (exponent >= 15 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += decimalSeparator;
            out.append(digits, 1);
        }
        out += 'E';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
        return out;
    }

    if (exponent < 0) {
        out += '0';
        out += decimalSeparator;
        // For 0.00012 the exponent is -4, so three zeros go between the separator and "12".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    // No fraction is left: 240 has digits "24" and three integer places, so one zero is added.
    if (digits.size() <= integerDigits) {
        out += digits;
        out.append(integerDigits - digits.size(), '0');
        return out;
    }
    // 12.5 has digits "125" and exponent 1, so the separator goes after two digits.
    out.append(digits, 0, integerDigits);
    out += decimalSeparator;
    out.append(digits, integerDigits);
    return out;
}

std::string TouchFocusLine::Build(double x, double y, double w, double h,
                                  BluetoothServiceEnum::TouchFocusMode mode,
                                  std::string_view decimalSeparator) {
    std::string line = "FOCUSING";
    line += BluetoothServiceHelper::Separator;
    for (double number : {x, y, w, h}) {
        line += FormatNumber(number, decimalSeparator);
        line += BluetoothServiceHelper::Separator;
    }
    switch (mode) {
    case BluetoothServiceEnum::TouchFocusMode::On:
        line += "On";
        break;
    case BluetoothServiceEnum::TouchFocusMode::Off:
        line += "Off";
        break;
    default:
        // A mode outside the two named ones still fills its field, as its number.
        DecimalText::AppendInt32(line, static_cast<int32_t>(mode));
        break;
    }
    line += BluetoothServiceHelper::Separator;
    line += AppShared::MSG_TERMINATOR;
    // Converted as a whole because decimalSeparator comes from the caller and may not be ASCII.
    return Utf8::ToAscii(line);
}

} // namespace pivora
