// Line assembly plus parsing, as a read loop does it, and preview-header reading.
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/LineAssembler.h"
#include "protocol/PreviewFrameHeader.h"
#include "protocol/ReplyRule.h"
#include "protocol/StatusLine.h"

#include <benchmark/benchmark.h>
#include <string>

using namespace pivora;

namespace {

// A mix like the remote end receives: headers, status texts, trailers' empty lines, replies.
std::string makeStream(int copies, int& lines) {
    // One copy holds no payload bytes: the header is followed at once by the two empty lines of a
    // trailer, so the whole stream goes through line assembly.
    std::string one;
    one += *PreviewFrameHeader::BuildLine(23456, 480, 360);
    one += "\r\n\r\n";
    one += *StatusLine::Build("videostatus@recording@00:12");
    one += *StatusLine::Build("Photo saved to C:/Pictures/2024-5-1-12-0-0.jpg");
    one += "OK\r\n";
    one += *BluetoothServiceHelper::BuildRemoteCommand(2001, 3011, 1001, "photo", -100003, 4000);
    std::string stream;
    for (int i = 0; i < copies; ++i)
        stream += one;
    // Seven lines per copy: the header, the two empty lines from \r\n\r\n, two status texts, OK
    // and the command, so 1000 copies give 7000. A change to the mix above needs this factor
    // changed too, or the lines-per-second figure goes wrong.
    lines = copies * 7;
    return stream;
}

void assembleAndParse(benchmark::State& state, bool bytewise) {
    int lines = 0;
    const std::string stream = makeStream(1000, lines);
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // Assembler and rule start afresh in each iteration, so no half line or rule state carries
        // over from the previous pass.
        LineAssembler assembler;
        ReplyRule rule;
        std::size_t dispatched = 0;
        const auto take = [&](LineAssembler::Result result) {
            // Line() is read straight after the Line result, before more bytes go in. The
            // comparison adds 1 for a line to dispatch and 0 otherwise.
            if (result == LineAssembler::Result::Line)
                dispatched += rule.Apply(assembler.Line()).action == ReplyRule::Action::Dispatch;
        };
        if (bytewise) {
            for (char byte : stream)
                take(assembler.Push(byte));
        } else {
            // Feed may stop before the end of the block it is offered, so the view moves on by
            // what was consumed and the remainder is offered again with the bytes that follow. The
            // loop ends only if each call consumes something.
            for (std::string_view rest = stream; !rest.empty();) {
                const auto step = assembler.Feed(rest.substr(0, block));
                rest.remove_prefix(step.consumed);
                take(step.result);
            }
        }
        benchmark::DoNotOptimize(dispatched);
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_AssembleAndParseLines(benchmark::State& state) {
    assembleAndParse(state, false);
}
BENCHMARK(BM_AssembleAndParseLines)->Arg(64)->Arg(4096);

// One byte per step, as the read loops load them.
void BM_AssembleAndParseLinesBytewise(benchmark::State& state) {
    assembleAndParse(state, true);
}
BENCHMARK(BM_AssembleAndParseLinesBytewise)->Arg(1);

void BM_ParseCommandLine(benchmark::State& state) {
    const std::string line = "2002:::3005:::1007:::videostatus@recording@00:12:::-100027:::4002:::";
    for (auto _ : state)
        benchmark::DoNotOptimize(BluetoothServiceHelper::ParseCommand(line));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseCommandLine);

void BM_ReadPreviewHeader(benchmark::State& state) {
    const std::string value = PreviewFrameHeader::BuildValue(23456, 480, 360);
    for (auto _ : state)
        benchmark::DoNotOptimize(PreviewFrameHeader::Read(value));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPreviewHeader);

// The whole header path: parse the line, recognise it, read its value.
void BM_ParseAndReadPreviewHeaderLine(benchmark::State& state) {
    const std::string built = *PreviewFrameHeader::BuildLine(23456, 480, 360);
    // The two bytes cut are the line's \r\n, which ParseCommand is not given in
    // BM_ParseCommandLine either. The view points into built, which has to stay alive through the
    // loop.
    const std::string_view line(built.data(), built.size() - 2);
    for (auto _ : state) {
        const auto command = BluetoothServiceHelper::ParseCommand(line);
        if (command && PreviewFrameHeader::IsHeader(*command))
            benchmark::DoNotOptimize(PreviewFrameHeader::Read(command->Value));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndReadPreviewHeaderLine);

} // namespace

BENCHMARK_MAIN();
