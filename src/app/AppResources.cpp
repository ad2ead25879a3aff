/*
 * Registers the app's Qt resources and its page forms once, on the first call.
 */
#include "app/AppResources.h"

#include "app/PageForms.h"

#include <QtGlobal>

// Kept outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initAppResources() {
    Q_INIT_RESOURCE(app);
    pivora::addPageForms();
}

namespace pivora {

void ensureAppResources() {
    static const bool done = (initAppResources(), true);
    (void)done;
}

} // namespace pivora
