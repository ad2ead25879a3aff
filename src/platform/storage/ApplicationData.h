// The app's own data folders. Any thread; nothing is cached, so a changed setting takes effect.
#pragma once

#include "platform/storage/StorageFolder.h"

namespace pivora::platform {

class ApplicationData {
public:
    // PIVORA_LOCAL_DIR when set and not empty, else the app's local data folder; created when
    // missing. Throws std::system_error when it cannot be created.
    static StorageFolder LocalFolder();
};

} // namespace pivora::platform
