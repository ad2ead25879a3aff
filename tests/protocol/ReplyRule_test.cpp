#include "protocol/LineAssembler.h"
#include "protocol/ReplyRule.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>

namespace pivora {
namespace {

using Action = ReplyRule::Action;

TEST(ReplyRule, Table) {
    struct Row {
        std::string line;
        Action action;
    };
    const Row rows[] = {
        {"", Action::Ignore},
        {"bad", Action::AnswerOk},
        {"BAD", Action::AnswerOk},
        {"bAd", Action::AnswerOk},
        {"bad!", Action::AnswerBad},
        {"b\xC1"
         "d",
         Action::AnswerBad}, // Latin-1 Á lower-cases to á, not to a
        {"OK", Action::AnswerBad},
        {"ok", Action::AnswerBad},
        {"FOCUSING:::240:::180:::480:::360:::Off:::", Action::AnswerBad},
        {"hello", Action::AnswerBad},
        {"2002:::-1:::1007", Action::AnswerBad},
        {"2002", Action::Dispatch},
        {"99999:::1:::2:::v:::3:::4:::", Action::Dispatch},
        {"2001:::3026:::1001:::2:::-100003:::4000:::", Action::Dispatch},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ReplyRule::Classify(row.line).action, row.action) << row.line;
        ReplyRule fresh;
        EXPECT_EQ(fresh.Apply(row.line).action, row.action) << row.line;
    }
    EXPECT_EQ(ReplyRule::ReplyText(Action::AnswerOk), "OK");
    EXPECT_EQ(ReplyRule::ReplyText(Action::AnswerBad), "BAD");
    EXPECT_EQ(ReplyRule::ReplyText(Action::Dispatch), "");
}

TEST(ReplyRule, DispatchCarriesTheParsedCommand) {
    ReplyRule rule;
    const auto decision = rule.Apply("2002:::3005:::1002:::none:::-100007:::4000:::");
    ASSERT_EQ(decision.action, Action::Dispatch);
    EXPECT_EQ(decision.command.Name, BluetoothServiceEnum::CommandName::CAMERA_ACTION_CAPTURE);
    EXPECT_EQ(decision.command.Value, "none");
}

TEST(ReplyRule, TooLongLineIsAnsweredBadAndCounted) {
    ReplyRule rule;
    EXPECT_EQ(rule.ApplyTooLong().action, Action::AnswerBad);
    EXPECT_EQ(rule.UnansweredBad(), 1u);
    EXPECT_EQ(rule.Apply("OK").action, Action::Ignore);
}

// Two link ends of this system joined back to back: every reply one sends, the other receives
// through its own assembler and rule. Returns the number of lines that crossed.
struct Link {
    struct End {
        LineAssembler assembler;
        ReplyRule rule;
        std::deque<std::string> inbox; // bytes on the wire towards this end
    };
    End a, b;

    int run(int limit) {
        int crossed = 0;
        while ((!a.inbox.empty() || !b.inbox.empty()) && crossed < limit) {
            for (auto [self, peer] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
                if (self->inbox.empty())
                    continue;
                const std::string bytes = self->inbox.front();
                self->inbox.pop_front();
                std::string_view rest = bytes;
                while (!rest.empty()) {
                    const auto step = self->assembler.Feed(rest);
                    rest.remove_prefix(step.consumed);
                    ReplyRule::Decision decision;
                    if (step.result == LineAssembler::Result::Line)
                        decision = self->rule.Apply(self->assembler.Line());
                    else if (step.result == LineAssembler::Result::TooLong)
                        decision = self->rule.ApplyTooLong();
                    else
                        continue;
                    ++crossed;
                    const auto reply = ReplyRule::ReplyText(decision.action);
                    if (!reply.empty())
                        peer->inbox.push_back(std::string(reply) + "\r\n");
                }
            }
        }
        return crossed;
    }
};

TEST(ReplyRule, TwoEndsOfThisSystemStopAnsweringEachOther) {
    const std::string starts[] = {"junk\r\n", "OK\r\n", "bad\r\n", "BAD\r\n",
                                  std::string(LineAssembler::MaxLineLength + 1, 'j') + "\r\n"};
    for (const auto& start : starts) {
        Link link;
        link.b.inbox.push_back(start);
        EXPECT_LE(link.run(100), 4) << start.substr(0, 10);
        EXPECT_TRUE(link.a.inbox.empty() && link.b.inbox.empty());
        EXPECT_EQ(link.a.rule.UnansweredBad(), 0u);
        EXPECT_EQ(link.b.rule.UnansweredBad(), 0u);
    }
}

TEST(ReplyRule, BothEndsSendingJunkAtOnceAlsoSettles) {
    Link link;
    link.a.inbox.push_back("x\r\ny\r\n");
    link.b.inbox.push_back("FOCUSING:::1:::2:::3:::4:::On:::\r\nOK\r\n");
    EXPECT_LT(link.run(100), 100);
    EXPECT_EQ(link.a.rule.UnansweredBad(), 0u);
    EXPECT_EQ(link.b.rule.UnansweredBad(), 0u);
}

TEST(ReplyRule, APhoneIsStillAnsweredAsTheFormatSays) {
    ReplyRule rule;
    // Unprompted: "bad" gets "OK" and "OK" gets "BAD".
    EXPECT_EQ(rule.Apply("bad").action, Action::AnswerOk);
    EXPECT_EQ(rule.Apply("OK").action, Action::AnswerBad);
    // The phone answers that "BAD" with "OK": taken as the answer, not replied to.
    EXPECT_EQ(rule.Apply("OK").action, Action::Ignore);
    // Nothing outstanding again, so the next "OK" is answered.
    EXPECT_EQ(rule.Apply("OK").action, Action::AnswerBad);
    // "bad" is answered even while a "BAD" of ours waits for its "OK".
    EXPECT_EQ(rule.Apply("Bad").action, Action::AnswerOk);
    EXPECT_EQ(rule.UnansweredBad(), 1u);
    // Several junk lines: each "BAD" is counted off by one "OK".
    EXPECT_EQ(rule.Apply("x").action, Action::AnswerBad);
    EXPECT_EQ(rule.Apply("y").action, Action::AnswerBad);
    EXPECT_EQ(rule.UnansweredBad(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rule.Apply("OK").action, Action::Ignore);
    EXPECT_EQ(rule.Apply("OK").action, Action::AnswerBad);
}

} // namespace
} // namespace pivora
