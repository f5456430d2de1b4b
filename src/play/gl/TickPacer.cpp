/*
 * Counts the whole steps since start() and hands out those not yet delivered: after 60 ms three
 * 17.2 ms steps have passed, so with one delivered, two are due.
 */
#include "TickPacer.h"

#include <algorithm>

TickPacer::TickPacer(Clock clock)
    : clock(std::move(clock))
{
    start();
}

void TickPacer::start()
{
    started = clock();
    delivered = 0;
}

int TickPacer::ticksDue()
{
    const auto elapsed = clock() - started;
    if (elapsed <= decltype(elapsed)::zero())
        return 0;
    const std::int64_t steps = elapsed / kStep;
    const std::int64_t owed = std::min<std::int64_t>(steps - delivered, kMaxTicksPerWake);
    if (owed <= 0)
        return 0;
    delivered += owed;
    return static_cast<int>(owed);
}
