#include "platform/runtime/TerminationSignals.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pivora::platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int wakeFds[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Only async-signal-safe calls here; a full pipe means a wake is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[1], &number, 1);
    errno = saved;
}

} // namespace

void quitOnTerminationSignals() {
    if (wakeFds[0] >= 0)
        return;
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform) << "termination signals not handled:" << strerror(errno);
        return;
    }
    auto* notifier =
        new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        unsigned char number = 0;
        if (::read(wakeFds[0], &number, 1) != 1)
            return;
        notifier->setEnabled(false);
        // The next one is not waited for: a shutdown that hangs can still be ended.
        for (const int signal : kSignals)
            std::signal(signal, SIG_DFL);
        qCInfo(lcPlatform) << "ending on signal" << int(number);
        QCoreApplication::exit(128 + number);
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace pivora::platform
