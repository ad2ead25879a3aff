// Calls a handler on every size change of a widget, whatever its cause. UI thread; the
// subscription lives as long as the widget.
#pragma once

#include <functional>

class QWidget;

namespace pivora::platform {

void onSizeChanged(QWidget* widget, std::function<void()> handler);

} // namespace pivora::platform
