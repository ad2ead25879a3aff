// The link's one event-loop thread. Every socket's writes and every listener's accepts are
// driven there by socket notifiers and timers, so no link thread sleeps in the kernel and a
// close never has to wake one (an RFCOMM socket's shutdown() wakes no blocked accept()).
// Started at first use; it lives as long as the process.
#pragma once

#include <QObject>
#include <functional>

namespace pivora::platform {

// Lives on the link thread: the parent of what is made there.
QObject* linkThreadContext();

// Runs `work` there, after all work handed over before it.
void postToLinkThread(std::function<void()> work);
// The same, returning once it ran, with what it threw; inline when called there. The link
// thread never waits for another thread, so neither does this for long. What posted work throws
// is logged and dropped.
void runOnLinkThread(const std::function<void()>& work);

} // namespace pivora::platform
