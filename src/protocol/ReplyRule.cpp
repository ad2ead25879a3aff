#include "protocol/ReplyRule.h"

#include "protocol/BluetoothServiceHelper.h"

#include <utility>

namespace pivora {

namespace {

bool isBadInAnyCase(std::string_view line) {
    // No character of 0x00-0xFF other than the ASCII letters lower-cases to 'b', 'a' or 'd'.
    return line.size() == 3 && (line[0] | 0x20) == 'b' && (line[1] | 0x20) == 'a' &&
           (line[2] | 0x20) == 'd';
}

} // namespace

ReplyRule::Decision ReplyRule::Classify(std::string_view line) {
    if (line.empty())
        return {Action::Ignore, {}};
    if (isBadInAnyCase(line))
        return {Action::AnswerOk, {}};
    auto command = BluetoothServiceHelper::ParseCommand(line);
    if (!BluetoothServiceHelper::IsCommandDataValid(command))
        return {Action::AnswerBad, {}};
    return {Action::Dispatch, std::move(*command)};
}

ReplyRule::Decision ReplyRule::Apply(std::string_view line) {
    if (line == OK && unansweredBad_ > 0) {
        --unansweredBad_;
        return {Action::Ignore, {}};
    }
    auto decision = Classify(line);
    if (decision.action == Action::AnswerBad)
        ++unansweredBad_;
    return decision;
}

ReplyRule::Decision ReplyRule::ApplyTooLong() {
    ++unansweredBad_;
    return {Action::AnswerBad, {}};
}

std::string_view ReplyRule::ReplyText(Action action) {
    switch (action) {
    case Action::AnswerOk:
        return OK;
    case Action::AnswerBad:
        return BAD;
    default:
        return {};
    }
}

} // namespace pivora
