/*
 * Sorts a line with the cheap text tests first and parses only what they leave. Apply adds the
 * per-connection count of BAD answers, which ApplyTooLong raises too.
 */
#include "protocol/ReplyRule.h"

#include "protocol/AsciiCase.h"
#include "protocol/BluetoothServiceHelper.h"

#include <utility>

namespace pivora {

ReplyRule::Decision ReplyRule::Classify(std::string_view line) {
    if (line.empty())
        return {Action::Ignore, {}};
    if (AsciiCase::Equals(line, "bad"))
        return {Action::AnswerOk, {}};
    auto command = BluetoothServiceHelper::ParseCommand(line);
    if (!BluetoothServiceHelper::IsCommandDataValid(command))
        return {Action::AnswerBad, {}};
    return {Action::Dispatch, std::move(*command)};
}

ReplyRule::Decision ReplyRule::Apply(std::string_view line) {
    // The match is case-sensitive. After two BAD decisions, two "OK" lines are dropped and a third
    // goes to Classify.
    if (line == OK && unansweredBad_ > 0) {
        --unansweredBad_;
        return {Action::Ignore, {}};
    }
    auto decision = Classify(line);
    // Counted on decision, before anything is sent: a caller that skips the reply would have a
    // later "OK" swallowed.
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
