#pragma once

// Helpers for tests that start other programs (servers, shells, the program
// itself) and stop them again.
//
// A child inherits what the test runner did to its signals: a runner that
// started the suite in the background, or with SIGTERM ignored, passes that
// ignoring on through every exec, and a helper that ignores SIGTERM is never
// stopped by it. So a child starts with every signal at its default action and
// none blocked, as a shell would start it, and stopping one is bounded: the
// signal, a wait, then SIGKILL.

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// For the child between fork and exec: only async-signal-safe calls.
inline void restoreDefaultSignals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            sigaction(s, &defaults, nullptr); // the C library's own signals refuse; that is fine
}

// For the child between fork and exec: closes every file of the test process
// beyond the standard three. A JACK client's socket or an X connection that a
// child inherits stays open for as long as the child lives, and a server that
// waits on the other end then waits for the child too.
inline void closeInheritedFiles()
{
    closefrom(3);
}

// The same for posix_spawn: attributes that give the child default signals.
class DefaultSignalsSpawnAttr {
public:
    DefaultSignalsSpawnAttr()
    {
        posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~DefaultSignalsSpawnAttr() { posix_spawnattr_destroy(&attr); }
    DefaultSignalsSpawnAttr(const DefaultSignalsSpawnAttr&) = delete;
    DefaultSignalsSpawnAttr& operator=(const DefaultSignalsSpawnAttr&) = delete;

    const posix_spawnattr_t* get() const { return &attr; }

private:
    posix_spawnattr_t attr;
};

// Waits for child `pid` to end; false when it is still running after the limit.
inline bool waitForChild(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    int ignored = 0;
    do {
        if (waitpid(pid, status ? status : &ignored, WNOHANG) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Sends `signal` to child `pid` (a process group when `group`) and reaps it; one
// still running after the limit is killed. True when it ended by the signal's
// own effect.
inline bool stopChild(pid_t pid, int signal, std::chrono::milliseconds limit, bool group = false,
                      int* status = nullptr)
{
    if (pid <= 0)
        return true;
    kill(group ? -pid : pid, signal);
    if (waitForChild(pid, limit, status))
        return true;
    kill(group ? -pid : pid, SIGKILL);
    int ignored = 0;
    waitpid(pid, status ? status : &ignored, 0);
    return false;
}
