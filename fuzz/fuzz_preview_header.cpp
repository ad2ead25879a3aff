// Reads arbitrary preview-frame header values and checks that a usable header stays within its
// bounds and reads back the same after being built again.
#include "protocol/PreviewFrameHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace pivora;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto header = PreviewFrameHeader::Read(value);
    if (!header)
        return 0;
    check(value.find(PreviewFrameHeader::DataLengthKey) != std::string_view::npos);
    if (header->Width < 0 || header->Height < 0)
        return 0; // read as the peer wrote them; our builder writes no sign

    const auto rebuilt =
        PreviewFrameHeader::BuildValue(header->DataLength, static_cast<uint32_t>(header->Width),
                                       static_cast<uint32_t>(header->Height));
    check(PreviewFrameHeader::Read(rebuilt) == header);
    return 0;
}
