#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int wakePipe[2] = {-1, -1};
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onSignal(int signal)
{
    // Only async-signal-safe work here: the user-interface thread does the rest.
    // The interrupted code may be about to read errno, and a write into a full pipe
    // would change it.
    const int interruptedErrno = errno;
    requested.store(true, std::memory_order_relaxed);
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &number, 1);
    errno = interruptedErrno;
}

} // namespace

bool terminationRequested()
{
    return requested.load(std::memory_order_relaxed);
}

void endOnTerminationSignals()
{
    if (wakePipe[0] >= 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char number = 0;
        while (::read(wakePipe[0], &number, 1) == 1) {
        }
        // Leaves every loop on the stack: the play's, the dialogs', the program's.
        // A loop started after this returns at once as well, so a play whose set-up
        // was still under way ends as soon as its window would run.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}
