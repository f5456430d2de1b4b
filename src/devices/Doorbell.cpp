#include "Doorbell.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t* word(std::atomic<std::uint32_t>& state)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                      std::atomic<std::uint32_t>::is_always_lock_free,
                  "the futex word is the atomic itself");
    return reinterpret_cast<std::uint32_t*>(&state);
}

// The steady clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET's absolute
// deadline is on.
void sleepWhile(std::atomic<std::uint32_t>& state, std::uint32_t value, Clock::time_point deadline)
{
    timespec at{};
    const timespec* until = nullptr;
    if (deadline != Clock::time_point::max()) {
        const auto since = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        until = &at;
    }
    // A wake, the deadline, a signal or a value that moved first: the caller
    // looks at the state again whichever it was.
    syscall(SYS_futex, word(state), FUTEX_WAIT_BITSET_PRIVATE, value, until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

} // namespace

void Doorbell::ring()
{
    if (state.exchange(kRung, std::memory_order_acq_rel) == kAsleep)
        syscall(SYS_futex, word(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool Doorbell::waitUntil(Clock::time_point deadline)
{
    for (;;) {
        std::uint32_t quiet = kQuiet;
        if (state.compare_exchange_strong(quiet, kAsleep, std::memory_order_acq_rel) && Clock::now() < deadline)
            sleepWhile(state, kAsleep, deadline);
        // Rung, or asleep past the deadline or woken for nothing.
        if (state.exchange(kQuiet, std::memory_order_acq_rel) == kRung)
            return true;
        if (Clock::now() >= deadline)
            return false;
    }
}
