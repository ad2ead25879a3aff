#pragma once
// Decides what a link end does with each complete, trimmed line: ignore it, answer "OK",
// answer "BAD", or hand a valid command to its dispatcher.
// One per connection, owned and used by that connection's read loop only.
//
// Two ends of this system would answer each other's "BAD" and "OK" forever, so each end counts
// the "BAD" replies it has sent that were not yet answered. An "OK" while that count is above
// zero is the answer to one of them: counted off, not replied to. Any other "OK" is answered
// "BAD", and "bad" in any letter case is always answered "OK". A phone that answers our "BAD"
// with "OK" thus hears nothing more, and one that starts with "OK" or "bad" is answered.

#include "protocol/CommandData.h"

#include <cstdint>
#include <string_view>

namespace pivora {

class ReplyRule {
public:
    static constexpr std::string_view OK = "OK";
    static constexpr std::string_view BAD = "BAD";

    enum class Action { Ignore, AnswerOk, AnswerBad, Dispatch };

    struct Decision {
        Action action = Action::Ignore;
        CommandData command; // the parsed command when action is Dispatch
    };

    // The rule without the acknowledgement count.
    static Decision Classify(std::string_view line);

    Decision Apply(std::string_view line);
    // A line past LineAssembler::MaxLineLength is no valid command.
    Decision ApplyTooLong();

    // "OK" or "BAD" for the two answering actions, "" otherwise.
    static std::string_view ReplyText(Action action);

    uint64_t UnansweredBad() const { return unansweredBad_; }

private:
    uint64_t unansweredBad_ = 0;
};

} // namespace pivora
