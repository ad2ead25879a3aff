// Puts the process-wide values of AppShared back as they were when it was made, for a test that
// (or whose pages) set them. Test thread only.
#pragma once

#include "protocol/AppShared.h"

namespace pivora::test {

class AppSharedGuard {
public:
    AppSharedGuard() = default;
    ~AppSharedGuard() {
        AppShared::VideoRecording = videoRecording;
        AppShared::CurrentAppMode = appMode;
        AppShared::PreviewFrameSize = previewFrameSize;
        AppShared::PreviewRotate = previewRotate;
    }
    AppSharedGuard(const AppSharedGuard&) = delete;
    AppSharedGuard& operator=(const AppSharedGuard&) = delete;

private:
    bool videoRecording = AppShared::VideoRecording;
    AppShared::AppMode appMode = AppShared::CurrentAppMode;
    uint32_t previewFrameSize = AppShared::PreviewFrameSize;
    bool previewRotate = AppShared::PreviewRotate;
};

} // namespace pivora::test
