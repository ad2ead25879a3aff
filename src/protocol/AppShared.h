#pragma once
// The link constants and the four process-wide values that outlive every page.
// VideoRecording, CurrentAppMode and PreviewRotate belong to the UI thread; PreviewFrameSize is
// written by the server's read loop on a pool thread and read by the UI thread's frame timer.

#include "protocol/Guid.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace pivora {

class AppShared {
public:
    enum class AppMode : int32_t { APPMODE_CAMERA = 0, APPMODE_REMOTE = 1 };

    // The RFCOMM service id of both link ends.
    static constexpr Guid MY_UUID = *Guid::Parse("70ABD09F-28EF-478E-A52B-BE0BFE2CF82B");
    static constexpr uint16_t SdpServiceNameAttributeId = 256;
    // SDP text string with a one-byte length.
    static constexpr uint8_t SdpServiceNameAttributeType = 37;
    static constexpr std::string_view SdpServiceName = "Bluetooth Chat Service";
    static constexpr std::string_view MSG_TERMINATOR = "\r\n";

    static inline bool VideoRecording = false;
    static inline AppMode CurrentAppMode = AppMode::APPMODE_REMOTE;
    // Width in pixels of each frame sent to the phone.
    static inline std::atomic<uint32_t> PreviewFrameSize{480};
    static inline bool PreviewRotate = false;

    AppShared() = default;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);

} // namespace pivora
