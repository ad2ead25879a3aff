// SIGTERM, SIGINT and SIGHUP end the event loop of the thread that installs this (the UI
// thread), with status 128 + the signal's number, so the process leaves the way a closed window
// does: pages released, a recording finished, the radio no longer discoverable. A second signal
// meanwhile ends the process at once.
#pragma once

namespace pivora::platform {

// Once per process, after the application object exists.
void quitOnTerminationSignals();

} // namespace pivora::platform
