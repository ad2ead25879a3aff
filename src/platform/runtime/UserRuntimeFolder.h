// The user's runtime folder, where the one-instance socket and the loopback link live:
// $XDG_RUNTIME_DIR when the session gives one, else a private folder of our own in the temporary
// folder, which every user can write to. Stateless; any thread. Our own class because
// QStandardPaths::RuntimeLocation changes the mode of a folder it finds open instead of refusing
// it, and what another user put there while it was open would stay.
#pragma once

#include <QString>

namespace pivora::platform {

class UserRuntimeFolder {
public:
    struct Found {
        QString path;    // empty when refused
        QString problem; // why, for the user; empty when found
    };

    // $XDG_RUNTIME_DIR as the session made it, when set and present; else fallbackPath(),
    // created or found private.
    static Found find();

    // <temporary folder>/pivora-<uid>.
    static QString fallbackPath();

    // Creates `path` with mode 0700 when missing. It must then be a folder, not a link, owned by
    // us, with mode 0700. Empty when it is, else what is wrong.
    static QString ensurePrivate(const QString& path);
};

} // namespace pivora::platform
