// Feeds arbitrary bytes to the line assembler in blocks of varying size and checks that the
// result matches feeding them one byte at a time, that no line passes the limit or keeps white
// space at its ends, and that the reply rule takes every line.
#include "protocol/LineAssembler.h"
#include "protocol/ReplyRule.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pivora;

namespace {

struct Event {
    LineAssembler::Result result;
    std::string line;
    bool operator==(const Event&) const = default;
};

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the block sizes; an odd second byte puts a run of filler in front
    // so that short inputs reach the line limit from both sides.
    const std::size_t blockStep = data[0] % 17 + 1;
    // Both ways take the filler as one block, so that only the fuzzer's bytes are compared.
    std::string filler;
    if (data[1] & 1)
        filler.assign(LineAssembler::MaxLineLength - 64 + data[1], 'x');
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<Event> bytewise;
    {
        LineAssembler assembler;
        ReplyRule rule;
        assembler.Feed(filler);
        for (char byte : stream) {
            const auto result = assembler.Push(byte);
            if (result == LineAssembler::Result::NeedMore)
                continue;
            bytewise.push_back({result, std::string(assembler.Line())});
            if (result == LineAssembler::Result::Line)
                rule.Apply(assembler.Line());
            else
                rule.ApplyTooLong();
        }
    }

    std::vector<Event> blockwise;
    LineAssembler assembler;
    assembler.Feed(filler);
    std::string_view rest = stream;
    std::size_t block = blockStep;
    while (!rest.empty()) {
        const auto piece = rest.substr(0, block);
        const auto step = assembler.Feed(piece);
        check(step.consumed <= piece.size());
        check(step.consumed == piece.size() || step.result != LineAssembler::Result::NeedMore);
        rest.remove_prefix(step.consumed);
        block = block * 3 % 4099 + 1;
        if (step.result == LineAssembler::Result::NeedMore)
            continue;
        const auto line = assembler.Line();
        check(line.size() <= LineAssembler::MaxLineLength);
        check(line.empty() ||
              (!LineAssembler::IsTrimmed(line.front()) && !LineAssembler::IsTrimmed(line.back())));
        blockwise.push_back({step.result, std::string(line)});
    }
    check(blockwise == bytewise);
    return 0;
}
