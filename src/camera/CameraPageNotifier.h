// The camera page's status line as the previewer reaches it, without depending on the page: the
// camera page installs its NotifyUser here as the current sink. UI thread only; process-wide.
#pragma once

#include <QString>
#include <functional>

namespace pivora {

class CameraPageNotifier {
public:
    enum class NotifyType { StatusMessage = 0, ErrorMessage = 1 };
    using Sink = std::function<void(const QString& message, NotifyType type)>;

    // An empty sink drops every notice (no camera page shown).
    static void setCurrent(Sink sink);
    // Throws whatever the sink throws.
    static void NotifyUser(const QString& message, NotifyType type);

private:
    static Sink& current();
};

} // namespace pivora
