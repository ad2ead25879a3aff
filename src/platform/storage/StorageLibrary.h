// A user library (the Pictures library) and the folder the app saves into. A value type; any
// thread. Looked up afresh on every GetLibraryAsync, so a changed setting takes effect.
#pragma once

#include "platform/storage/StorageFolder.h"

#include <optional>
#include <qcorotask.h>

namespace pivora::platform {

enum class KnownLibraryId { Pictures };

class StorageLibrary {
public:
    // The Pictures library: its save folder is PIVORA_PICTURES_DIR when that is set (created if
    // missing; set and empty means the library has none), else the XDG Pictures folder when it
    // exists and is not the home folder itself (XDG's way of saying there is none).
    static QCoro::Task<StorageLibrary> GetLibraryAsync(KnownLibraryId id);

    const std::optional<StorageFolder>& SaveFolder() const { return saveFolder_; }

    // The lookup itself, without waiting.
    static StorageLibrary lookup(KnownLibraryId id);

private:
    std::optional<StorageFolder> saveFolder_;
};

} // namespace pivora::platform
