// Parses arbitrary lines as commands and checks that nothing escapes, that a valid command
// builds to a line that parses back to it, and that the helpers around it hold up.
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/LineAssembler.h"
#include "protocol/ReplyRule.h"
#include "protocol/StatusLine.h"
#include "protocol/TextLine.h"
#include "protocol/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace pivora;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool roundTrips(const std::string& value) {
    for (char c : value) {
        if (c == ':' || static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line = LineAssembler::Trim(input);

    const auto command = BluetoothServiceHelper::ParseCommand(line);
    const auto first = line.substr(0, line.find(BluetoothServiceHelper::Separator));
    check(command.has_value() == (first.size() <= 5));
    if (command) {
        const auto built = BluetoothServiceHelper::BuildRemoteCommand(*command);
        check(built.has_value() && built->ends_with("\r\n"));
        if (BluetoothServiceHelper::IsCommandDataValid(command) && roundTrips(command->Value)) {
            const auto again = BluetoothServiceHelper::ParseCommand(
                std::string_view(*built).substr(0, built->size() - 2));
            check(again && *again == *command);
        }
        (void)StatusLine::TextToShow(command->Value);
    }

    ReplyRule rule;
    (void)rule.Apply(line);

    try {
        (void)BluetoothServiceHelper::GetCommandNameKey(line);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    (void)BluetoothServiceHelper::GetCommandTypeKey(line);

    // What goes out is valid UTF-8, so sanitising it again changes nothing.
    const auto sent = TextLine::ForSending(input);
    check(sent.ends_with("\r\n"));
    check(Utf8::Sanitize(sent) == sent);
    const auto ascii = Utf8::ToAscii(input);
    for (char c : ascii)
        check(static_cast<unsigned char>(c) < 0x80);
    return 0;
}
