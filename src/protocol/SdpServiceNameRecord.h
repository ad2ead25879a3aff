#pragma once
// The raw SDP attribute 0x0100 by which the camera's service is recognised: a text-string
// type byte, a one-byte length and the service name. Stateless; any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace pivora {

struct SdpServiceNameRecord {
    // 0x25, 0x16, then "Bluetooth Chat Service" in UTF-8: 24 bytes.
    static std::vector<uint8_t> Build();

    // The client's test: the value starts with the text-string type byte. The length and the
    // name are not looked at, so any text string passes.
    static bool IsAcceptable(std::span<const uint8_t> value);
};

} // namespace pivora
