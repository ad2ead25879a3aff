// The app's Qt resources (page forms, assets) live in a static library, where nothing pulls
// them in unless asked: every page asks before it loads its form.
#pragma once

namespace pivora {
void ensureAppResources();
}
