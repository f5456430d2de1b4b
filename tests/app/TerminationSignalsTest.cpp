#include "TerminationSignals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

// A signal can arrive between any system call and the look at its errno: the
// handler must leave errno as the interrupted code had it, also when its own write
// fails (the wake-up pipe is full once nobody has read it for a while).
TEST(TerminationSignals, AHandledSignalLeavesErrnoAsItWas)
{
    // In a process of its own: once a signal has arrived the program only winds down.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            endOnTerminationSignals();
            // Far more wake-ups than the pipe holds; the event loop never runs to read them.
            for (int i = 0; i < (1 << 17); ++i)
                std::raise(SIGHUP);
            int changed = 0;
            for (int before : {EDOM, EINTR, 0}) {
                errno = before;
                std::raise(SIGTERM);
                if (errno != before)
                    changed = errno;
            }
            std::_Exit(changed == 0 && terminationRequested() ? 0 : 100 + changed);
        },
        testing::ExitedWithCode(0), "");
}
