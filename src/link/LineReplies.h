// The reply rule as both link ends' read loops apply it to each assembled line: "OK" or "BAD"
// goes out through the end's own send, a valid command comes back for its dispatcher.
// Called on the read loop's thread, with that loop's rule and assembler.
#pragma once

#include "protocol/CommandData.h"
#include "protocol/LineAssembler.h"
#include "protocol/ReplyRule.h"

#include <QString>
#include <optional>

namespace pivora {

template <typename Reply>
std::optional<CommandData> answerLine(ReplyRule& rule, const LineAssembler& assembler,
                                      LineAssembler::Result result, Reply&& reply) {
    auto decision = result == LineAssembler::Result::TooLong ? rule.ApplyTooLong()
                                                             : rule.Apply(assembler.Line());
    switch (decision.action) {
    case ReplyRule::Action::Ignore:
        break;
    case ReplyRule::Action::AnswerOk:
    case ReplyRule::Action::AnswerBad:
        reply(QString::fromLatin1(ReplyRule::ReplyText(decision.action)));
        break;
    case ReplyRule::Action::Dispatch:
        return std::move(decision.command);
    }
    return std::nullopt;
}

} // namespace pivora
